/*
 * Puts the page together from its parts and joins the pieces that need one another. The controller
 * asks for surfaces through MakeSurface and closes tabs through the closer, while the closer asks
 * the page whether a surface has exited and shows its errors through the controller. Each reaches
 * the other through a lambda that reads the member when it is called, so the two can be built one
 * after the other. Teardown is ordered by hand: the controller goes first, while everything it may
 * call still exists.
 */
#include "app/Corvane/Panes/workspace_page.h"

#include <QPromise>
#include <QVBoxLayout>

#include "app/Corvane/Panes/pane_drop.h"
#include "app/Corvane/Panes/pane_factories.h"
#include "app/Corvane/Panes/session_surface.h"

namespace corvane::panes {

namespace v1 = corvane::v1;

WorkspacePage::WorkspacePage(WorkspacePageParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  // Points into parts_, which is declared first and so is destroyed after the notice and the
  // closer whose lambdas use it.
  state::DaemonCommands* commands = &parts_.commands;
  notice_ = std::make_unique<state::RestartNotice>(
      *parts_.state, [commands] { return commands->RestoreAll(); }, *parts_.settings);

  PageSeams seams;
  seams.session_to_show = state::SessionToShow;
  seams.close_tab = [this](const v1::TabItem& tab, const std::string& workspace) {
    // A std::function must be copyable and a QPromise is not, so the promise is shared. The future
    // finishes when the closer reports its end, and that lets the controller accept another close
    // of the same tab.
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    // closer_ is still null while this lambda is made; it is read when a tab is closed, after the
    // constructor has filled it.
    closer_->CloseTab(tab, workspace, [ended] { ended->finish(); });
    return ended->future();
  };
  seams.drop = [commands](std::vector<vitrel::DropItem> items, const std::string& session,
                          std::function<void(const std::string&)> paste) {
    return PaneDrop::Perform(std::move(items), session, *commands, std::move(paste));
  };
  controller_ = new WorkspacePageController(
      parts_.state, PageCommands::Of(parts_.commands),
      [this](const std::string& workspace, const std::string& tab, const std::string& session, QRect frame,
             SurfaceActions actions) { return MakeSurface(workspace, tab, session, frame, std::move(actions)); },
      MakeTabStrips(parts_.state, parts_.clock), std::move(seams), this);

  TabClosePage page;
  page.surface_exited = [this](const std::string& workspace, const std::string& tab) {
    return SurfaceExited(workspace, tab);
  };
  // A hidden page gives the close flow no window to put its question on.
  page.window = [this]() -> QWidget* { return isVisible() ? window() : nullptr; };
  page.show_error = [this](const std::string& message, const errs::Error& error) {
    controller_->ShowError(message, error);
  };
  closer_ = std::make_unique<TabCloser>(*parts_.state, TabCloseCommands::Of(parts_.commands), std::move(page),
                                        parts_.prompter);

  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(controller_);
  // Made after the controller, so it floats above it.
  notice_view_ = new RestartNoticeView(notice_.get(), this);
  notice_->Start();
}

WorkspacePage::~WorkspacePage() {
  // The controller's trees end their terminals while the closer and the
  // notice they may call are still there.
  delete controller_;
  // SurfaceExited tests this pointer, so it must not dangle once the controller is gone.
  controller_ = nullptr;
  delete notice_view_;
}

// Makes the widget for one tab. The workspace's folder is looked up now and copied into the launch
// lambda; an unknown workspace gives an empty path. When the result is a SessionSurface, its
// terminal also gets a label and the window's chords, and Wire sends its pasted images and drops
// to the controller.
SurfaceHandle WorkspacePage::MakeSurface(const std::string& workspace, const std::string& tab,
                                         const std::string& session, QRect frame, SurfaceActions actions) {
  auto found = parts_.state->workspaces().find(workspace);
  std::string path = found == parts_.state->workspaces().end() ? std::string() : found->second.path();
  state::PaneLauncher launcher = parts_.launcher;
  SurfaceMaker maker{parts_.terminal_app, parts_.state, parts_.clock,
                     [launcher, path](const std::string& s) { return launcher.Launch(s, path); }};
  SurfaceHandle handle = MakeSessionSurfaces(std::move(maker))(tab, session, frame, std::move(actions));
  if (auto* surface = qobject_cast<SessionSurface*>(handle.widget)) {
    if (vitrel::TerminalSurfaceView* terminal = surface->terminal()) {
      terminal->pane_label = WorkspacePageController::PaneLabel(session, workspace, *parts_.state);
      terminal->app_shortcut = parts_.app_shortcut;
    }
    controller_->Wire(surface);
  }
  return handle;
}

// False as well when the workspace has no tree, the tab has no surface, or the surface is some
// other kind of widget.
bool WorkspacePage::SurfaceExited(const std::string& workspace, const std::string& tab) const {
  PaneTreeView* tree = controller_ ? controller_->Tree(workspace) : nullptr;
  auto* surface = tree ? qobject_cast<SessionSurface*>(tree->SurfaceForTab(tab)) : nullptr;
  return surface != nullptr && surface->has_exited();
}

}  // namespace corvane::panes
