/*
 * Supplies a pane tree with its strips and surfaces. A strip's model reports through handlers that
 * forward to the actions the pane keeps, while calls from the tree go straight to the model. The
 * surface maker looks a session up in the mirror at the moment a surface is wanted, picks dead
 * pane or terminal from that record, hooks up the tree's actions and returns the widget together
 * with a function that closes it.
 */
#include "app/Corvane/Panes/pane_factories.h"

#include <QPointer>
#include <filesystem>
#include <system_error>

#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/State/dead_pane.h"
#include "app/Corvane/State/dead_pane_model.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

namespace corvane::panes {

namespace v1 = corvane::v1;

TabStripPane::TabStripPane(const corvane::state::DaemonState* state, Actions actions,
                           corvane::orvikclient::PauseClock* clock)
    : actions_(std::move(actions)), model_(clock) {
  // The model's handlers must never be empty; the pane's may be.
  auto forward = [](auto& from) {
    // Refers to the member of actions_ itself, not to a copy, so the handlers hold only while the
    // pane stays at its address. Emptiness is tested at each call.
    return [&from](auto&&... args) {
      if (from) from(std::forward<decltype(args)>(args)...);
    };
  };
  model_.on_select = forward(actions_.on_select);
  model_.on_close = forward(actions_.on_close);
  // A negative index is dropped before the cast, as -1 would otherwise arrive as 4294967295.
  model_.on_move = [this](const std::string& tab, int index) {
    if (actions_.on_move && index >= 0) actions_.on_move(tab, static_cast<uint32_t>(index));
  };
  model_.on_rename = forward(actions_.on_rename);
  model_.on_new_tab = forward(actions_.on_new_tab);
  model_.on_layout = forward(actions_.on_layout);
  model_.on_editing_done = forward(actions_.on_editing_done);
  view_ = std::make_unique<TabStripView>(&model_, state);
}

TabStripPane::~TabStripPane() = default;

// The tree ends a rename as finished, as Return would.
void TabStripPane::EndRename() {
  // Without a rename in progress nothing is reported, so a repeated call does not announce a
  // second end.
  if (!model_.editing()) return;
  model_.EndRename();
  if (actions_.on_editing_done) actions_.on_editing_done();
}

StripFactory MakeTabStrips(const corvane::state::DaemonState* state, corvane::orvikclient::PauseClock* clock) {
  return [state, clock](const std::string&, PaneStrip::Actions actions) -> std::unique_ptr<PaneStrip> {
    return std::make_unique<TabStripPane>(state, std::move(actions), clock);
  };
}

SurfaceFactory MakeSessionSurfaces(SurfaceMaker maker) {
  // Stateless, and so fit to outlive every model that holds it.
  static corvane::orvikclient::QtPauseClock qt_clock;
  if (maker.clock == nullptr) maker.clock = &qt_clock;
  return [maker = std::move(maker)](const std::string& tab, const std::string& session, QRect frame,
                                                SurfaceActions actions) -> SurfaceHandle {
    const auto& sessions = maker.state->sessions();
    auto found = sessions.find(session);
    // A session the mirror lacks gives a null record, which leads to a terminal and not to a dead
    // pane.
    const v1::Session* record = found == sessions.end() ? nullptr : &found->second;
    SessionSurface* surface;
    if (corvane::state::ShowsDeadPane(record)) {
      auto dead = std::make_unique<corvane::state::DeadPaneModel>(
          *record, corvane::state::RestorePolicy(*maker.state), maker.clock);
      surface = new SessionSurface(tab, session, nullptr, std::move(dead));
    } else {
      // Started at the size it is shown with, so that the session is not
      // first told a grid of Qt's default size.
      auto* terminal = new corvane::vitrel::TerminalSurfaceView(maker.app, maker.launch(session), nullptr, frame.size());
      surface = new SessionSurface(tab, session, terminal, nullptr);
    }
    surface->resize(frame.size());
    surface->on_close_tab = std::move(actions.close_tab);
    surface->on_new_shell = std::move(actions.new_shell);
    surface->on_resume = std::move(actions.resume);
    // The closer may be called after Qt has deleted the widget; the QPointer is null by then and
    // the call does nothing.
    QPointer<SessionSurface> held(surface);
    return SurfaceHandle{surface, [held] {
                           if (held) held->Close();
                         }};
  };
}

}  // namespace corvane::panes
