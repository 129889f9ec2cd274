// The real pieces of a pane tree: for each pane a TabStripView over a
// TabStripModel and the mirror, and for each tab a SessionSurface holding
// a live terminal or, for an ended session, a dead pane.
//
//   PaneTreeView tree(MakeSessionSurfaces({&app, &state, &clock, launch}), MakeTabStrips(&state, &clock));
//
// How a live session's terminal is started is the caller's (the launch
// function): the application attaches to the daemon's session, a harness
// runs a local command. Main thread only; the mirror, terminal app and
// clock must outlive every strip and surface made.
#ifndef CORVANE_PANES_PANE_FACTORIES_H_
#define CORVANE_PANES_PANE_FACTORIES_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Panes/pane_strip.h"
#include "app/Corvane/Panes/pane_tree_view.h"
#include "app/Corvane/Panes/tab_strip_view.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/tab_strip_model.h"
#include "app/OrvikClient/Sources/pause_clock.h"
#include "app/Vitrel/Core/launch.h"
#include "app/Vitrel/Sources/terminal_app.h"

namespace corvane::panes {

// A PaneStrip drawn by a TabStripView; the model's callbacks are the
// pane's actions.
class TabStripPane : public PaneStrip {
 public:
  TabStripPane(const corvane::state::DaemonState* state, Actions actions,
               corvane::orvikclient::PauseClock* clock = nullptr);
  ~TabStripPane() override;

  QWidget* widget() override { return view_.get(); }
  corvane::state::TabStripModel& model() { return model_; }
  TabStripView* view() const { return view_.get(); }

  const std::vector<corvane::v1::TabItem>& tabs() const override { return model_.tabs(); }
  void SetTabs(std::vector<corvane::v1::TabItem> tabs) override { model_.SetTabs(std::move(tabs)); }
  const std::string& selected() const override { return model_.selected(); }
  void SetSelected(const std::string& tab) override { model_.SetSelected(tab); }
  bool focused() const override { return model_.focused(); }
  void SetFocused(bool focused) override { model_.SetFocused(focused); }
  bool show_numbers() const override { return model_.show_numbers(); }
  void SetShowNumbers(bool show) override { model_.SetShowNumbers(show); }

  std::optional<std::string> editing() const override { return model_.editing(); }
  void BeginRename(const std::string& tab) override { model_.BeginRename(tab); }
  void EndRename() override;
  void CancelRename() override { model_.CancelRename(); }

 private:
  Actions actions_;
  corvane::state::TabStripModel model_;
  std::unique_ptr<TabStripView> view_;  // after the model: it reads it until gone
};

// Strips for a tree: a TabStripPane per pane. clock runs the rename
// field's focus check (a QtPauseClock when null).
StripFactory MakeTabStrips(const corvane::state::DaemonState* state,
                           corvane::orvikclient::PauseClock* clock = nullptr);

struct SurfaceMaker {
  corvane::vitrel::TerminalApp* app = nullptr;
  const corvane::state::DaemonState* state = nullptr;
  // The dead panes' wait for a session a restart ended (a QtPauseClock
  // when null).
  corvane::orvikclient::PauseClock* clock = nullptr;
  // How the terminal of a live session starts.
  std::function<corvane::vitrel::TerminalLaunch(const std::string& session)> launch;
};

// Surfaces for a tree: a SessionSurface per tab, with the tree's actions
// as its callbacks; closing it closes its terminal.
SurfaceFactory MakeSessionSurfaces(SurfaceMaker maker);

}  // namespace corvane::panes

#endif  // CORVANE_PANES_PANE_FACTORIES_H_
