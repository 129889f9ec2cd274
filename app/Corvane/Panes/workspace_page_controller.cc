/*
 * Shows one workspace's pane tree at a time and keeps the trees it has made in step with the
 * daemon's mirrored state. User actions go out as layout edits or shell requests, and the panes
 * are rearranged when a new layout comes back and reaches ApplyLayout. Focus that should follow an
 * action waits in focus_on_apply_ for that layout, while applying_ marks focus moves the page
 * makes itself, so that they are not sent back as edits. State signals are gathered into one
 * queued pass. Replies arrive later, so their callbacks hold the page and its surfaces through
 * QPointer.
 */
#include "app/Corvane/State/plain_alert.h"
#include "app/Corvane/Panes/workspace_page_controller.h"

#include <google/protobuf/util/message_differencer.h>

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/State/app_log.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/dead_pane.h"
#include "app/Corvane/State/display_title.h"
#include "app/Corvane/State/layout_actions.h"
#include "app/Corvane/State/layout_query.h"
#include "app/Corvane/Window/alert_fit.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::panes {

namespace v1 = corvane::v1;
using corvane::shortcuts::ShortcutId;
using state::AppLog;

namespace {

// The height of a pane's tab strip, left out of a grid estimate.
constexpr double kStripHeight = 30;

// Sends the edit at index and, from its reply, the next one, so the edits reach the daemon in
// order. The first error is logged and drops the rest. The list is shared to stay alive between
// replies, and nothing here refers to the page, which may be gone by then. The list must not be
// empty, as the first edit is read unchecked; Send sees to that.
void SendFrom(const std::function<state::Done(const std::string&, v1::LayoutEdit)>& edit,
              std::shared_ptr<const std::vector<v1::LayoutEdit>> edits, size_t index, const std::string& workspace) {
  edit(workspace, (*edits)[index]).then([edit, edits, index, workspace](errs::Error err) {
    if (err) {
      qCCritical(AppLog, "edit layout of %s: %s", workspace.c_str(), err.message().c_str());
      return;
    }
    if (index + 1 < edits->size()) SendFrom(edit, edits, index + 1, workspace);
  });
}

v1::LayoutEdit FocusPaneEdit(const std::string& pane) {
  v1::LayoutEdit edit;
  edit.mutable_focus_pane()->set_pane_id(pane);
  return edit;
}

v1::LayoutEdit SelectTabEdit(const std::string& tab) {
  v1::LayoutEdit edit;
  edit.mutable_select_tab()->set_tab_id(tab);
  return edit;
}

// The tab whose surface the tree shows as surface.
const v1::TabItem* TabOfSurface(const PaneTreeView& tree, const QWidget* surface) {
  if (!tree.layout() || surface == nullptr) return nullptr;
  for (const v1::TabItem* tab : state::Tabs(*tree.layout())) {
    if (tree.SurfaceForTab(tab->id()) == surface) return tab;
  }
  return nullptr;
}

// A SessionSurface decides for itself which part of it takes the focus; any other widget is
// focused directly, and null does nothing.
void FocusSurface(QWidget* surface) {
  if (auto* s = qobject_cast<SessionSurface*>(surface)) {
    s->Focus();
  } else if (surface != nullptr) {
    surface->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace

// The lambdas share one copy of the commands, so the object passed in need not outlive them.
PageCommands PageCommands::Of(const state::DaemonCommands& commands) {
  auto c = std::make_shared<state::DaemonCommands>(commands);
  PageCommands p;
  p.create_shell = [c](const std::string& workspace, std::optional<v1::LayoutPlacement> placement,
                       std::optional<state::PaneGrid> grid, std::optional<std::string> cwd_from) {
    return c->CreateShell(workspace, std::move(placement), grid, std::move(cwd_from));
  };
  p.edit = [c](const std::string& workspace, v1::LayoutEdit edit) { return c->Edit(workspace, std::move(edit)); };
  p.restore = [c](const std::string& session) { return c->Restore(session); };
  p.put_attachment = [c](const std::string& session, const std::string& name, const std::string& data, bool paste) {
    return c->PutAttachment(session, name, data, paste);
  };
  return p;
}

WorkspacePageController::WorkspacePageController(state::DaemonState* state, PageCommands commands,
                                                 PageSurfaceFactory make_surface, StripFactory make_strip,
                                                 PageSeams seams, QWidget* parent)
    : QWidget(parent),
      state_(state),
      commands_(std::move(commands)),
      make_surface_(std::move(make_surface)),
      make_strip_(std::move(make_strip)),
      seams_(std::move(seams)),
      placeholder_(new QLabel(QStringLiteral("Select a workspace"), this)),
      empty_(new QWidget(this)),
      empty_message_(new QLabel(empty_)),
      empty_button_(new QPushButton(QStringLiteral("New Shell"), empty_)) {
  placeholder_->setForegroundRole(QPalette::PlaceholderText);
  empty_message_->setForegroundRole(QPalette::PlaceholderText);
  // It may hold the daemon's error.
  empty_message_->setTextFormat(Qt::PlainText);
  empty_message_->setAlignment(Qt::AlignCenter);
  auto* column = new QVBoxLayout(empty_);
  column->setSpacing(10);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(empty_message_, 0, Qt::AlignHCenter);
  column->addWidget(empty_button_, 0, Qt::AlignHCenter);
  empty_->hide();
  connect(empty_button_, &QPushButton::clicked, this, [this] { NewShellPressed(); });

  // These three can change which trees exist, what they show or whether a first shell is due, so
  // they lead to the full pass in StateChanged.
  connect(state_, &state::DaemonState::LayoutsChanged, this, [this] { ScheduleStateChanged(); });
  connect(state_, &state::DaemonState::WorkspacesChanged, this, [this] { ScheduleStateChanged(); });
  connect(state_, &state::DaemonState::ConnectedChanged, this, [this] { ScheduleStateChanged(); });
  // Session and settings changes touch just the dead panes, so they take a lighter pass of their
  // own. The flag folds a burst of signals into one queued call, which clears it again.
  auto dead_changed = [this] {
    if (dead_refresh_pending_) return;
    dead_refresh_pending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { RefreshDeadPanes(); }, Qt::QueuedConnection);
  };
  connect(state_, &state::DaemonState::SessionsChanged, this, dead_changed);
  connect(state_, &state::DaemonState::SettingsChanged, this, dead_changed);

  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusChanged(now); });
  // Once another application is active, the release of Alt may go there instead, and the numbers
  // would stay on.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s != Qt::ApplicationActive) SetNumbersHeld(false);
  });
  // Installed on the application, so that Alt is noticed whichever widget has the focus.
  qApp->installEventFilter(this);
}

WorkspacePageController::~WorkspacePageController() {
  // The trees and children going may move the focus; nothing is to be sent
  // or told for that, and the members are gone before QWidget's own end.
  qApp->removeEventFilter(this);
  disconnect(qApp, nullptr, this, nullptr);
  disconnect(state_, nullptr, this, nullptr);
  on_view_change = nullptr;
  // Each tree is owned by this map and is also a child widget. Deleting it here takes it off the
  // child list, so QWidget does not delete it again, and the other members still exist while its
  // surfaces end.
  trees_.clear();
}

PaneTreeView* WorkspacePageController::Tree(const std::string& workspace) const {
  auto it = trees_.find(workspace);
  return it == trees_.end() ? nullptr : it->second.get();
}

// Points at the layout the current tree has applied, not at the mirror's, which may already be
// newer. Null when no workspace is shown or its tree has had no layout yet.
const v1::PaneLayout* WorkspacePageController::CurrentLayout() const {
  if (!current_) return nullptr;
  PaneTreeView* tree = Tree(*current_);
  return tree && tree->layout() ? &*tree->layout() : nullptr;
}

// Showing and focusing.

void WorkspacePageController::Show(const std::optional<std::string>& workspace,
                                   const std::optional<std::string>& session, bool focus) {
  // Done first, because it may clear current_ and remove the very tree the checks below would
  // find.
  DropRemovedWorkspaces();
  // The workspace is already on screen, so its tree stays as it is and at most the selection or
  // the focus changes.
  if (workspace && workspace == current_) {
    PaneTreeView* tree = Tree(*workspace);
    if (tree && !tree->isHidden()) {
      if (session) {
        Select(*session, *workspace, focus);
      } else if (focus) {
        FocusCurrent();
      }
      ViewChanged();
      return;
    }
  }
  // The old tree is hidden and kept, so its surfaces live on and coming back does not have to make
  // them again. An open rename field is ended before it goes out of sight.
  if (current_) {
    if (PaneTreeView* tree = Tree(*current_)) {
      tree->EndRename();
      tree->hide();
    }
    current_.reset();
  }
  if (workspace && state_->workspaces().count(*workspace) != 0) {
    placeholder_->hide();
    // Set before ApplyLayout, which handles the focus and the empty page just for the current
    // workspace.
    current_ = workspace;
    PaneTreeView* tree = Tree(*workspace);
    if (tree == nullptr) tree = MakeTree(*workspace);
    tree->setGeometry(rect());
    // Puts the tree beneath its siblings, so the placeholder and the empty page are not covered by
    // it.
    tree->lower();
    tree->show();
    auto layout = state_->layouts().find(*workspace);
    // Select looks the session up in the tree's own layout, so the layout has to be applied before
    // it.
    if (layout != state_->layouts().end()) ApplyLayout(layout->second, *workspace);
    UpdateEmptyPage();
    CreateShellIfEmpty(*workspace);
    if (session) {
      Select(*session, *workspace, focus);
    } else if (focus) {
      FocusCurrent();
    }
  } else {
    placeholder_->show();
    empty_->hide();
  }
  ViewChanged();
}

// Moves the keyboard focus to the surface the layout calls focused. While the page is hidden or
// its window inactive, it only leaves a note in focus_when_active_, and event() tries again when
// the window is activated. applying_ is set around the move so that FocusChanged does not answer
// it with an edit.
void WorkspacePageController::FocusCurrent() {
  if (!isVisible() || !isActiveWindow()) {
    focus_when_active_ = true;
    return;
  }
  focus_when_active_ = false;
  if (!current_) return;
  PaneTreeView* tree = Tree(*current_);
  QWidget* surface = tree ? tree->FocusedSurface() : nullptr;
  if (surface == nullptr) return;
  applying_ = true;
  FocusSurface(surface);
  applying_ = false;
}

// Goes by where the keyboard focus really is, which can differ from the layout's focused tab until
// an edit has come back. Empty when the focus is outside the current tree's surfaces, for instance
// in a sidebar. The second value tells whether that tab is the selected one of its pane.
std::optional<WorkspacePageController::Responder> WorkspacePageController::ResponderSurface() const {
  const v1::PaneLayout* layout = CurrentLayout();
  QWidget* focus = QApplication::focusWidget();
  if (layout == nullptr || focus == nullptr || !isVisible()) return std::nullopt;
  PaneTreeView* tree = Tree(*current_);
  const v1::TabItem* tab = TabOfSurface(*tree, tree->SurfaceContaining(focus));
  if (tab == nullptr) return std::nullopt;
  const v1::Pane* pane = state::PaneHolding(*layout, tab->id());
  return Responder{tab->session_id(), pane && pane->selected_tab() == tab->id()};
}

// Asks the daemon to select the session's tab; the view follows when the new layout arrives. If
// the tab is focused already, or the session has no tab here, no edit is sent, since no new layout
// would come to carry the focus, and the focus is moved at once if wanted.
void WorkspacePageController::Select(const std::string& session, const std::string& workspace, bool focus) {
  PaneTreeView* tree = Tree(workspace);
  const v1::TabItem* tab = tree && tree->layout() ? state::TabForSession(*tree->layout(), session) : nullptr;
  const v1::TabItem* focused = tab ? state::FocusedTab(*tree->layout()) : nullptr;
  if (tab == nullptr || (focused && focused->id() == tab->id())) {
    if (focus) FocusCurrent();
    return;
  }
  // Marked before the edit goes out, so the mark is there whenever the resulting layout is
  // applied.
  if (focus) focus_on_apply_.insert(workspace);
  Send({SelectTabEdit(tab->id())}, workspace);
}

// Turns a focus move made by the user into an edit. With pane "a" focused in the layout, a click
// into a terminal of pane "b" sends one focus edit for "b", while a click into another part of "a"
// sends none. ViewChanged comes first because it is due for each focus change, including those
// that leave the tree.
void WorkspacePageController::FocusChanged(QWidget* now) {
  ViewChanged();
  if (!current_) return;
  PaneTreeView* tree = Tree(*current_);
  if (tree == nullptr || tree->isHidden()) return;
  QWidget* surface = now ? tree->SurfaceContaining(now) : nullptr;
  // The focus has gone into a surface, so the rename field no longer has it and is closed.
  if (surface && tree->IsRenaming()) tree->EndRename();
  if (applying_ || !tree->layout() || surface == nullptr) return;
  const v1::TabItem* tab = TabOfSurface(*tree, surface);
  const v1::Pane* pane = tab ? state::PaneHolding(*tree->layout(), tab->id()) : nullptr;
  if (pane && pane->id() != tree->layout()->focused_pane()) Send({FocusPaneEdit(pane->id())}, *current_);
}

// Trees and layouts.

PaneTreeView* WorkspacePageController::MakeTree(const std::string& workspace) {
  // Builds the tree for one workspace and ties its callbacks to the page. They take the workspace
  // id by value, because they run long after this call and may fire for a tree that is not the
  // current one.
  SurfaceFactory make = [this, workspace](const std::string& tab, const std::string& session, QRect frame,
                                          SurfaceActions actions) {
    return make_surface_ ? make_surface_(workspace, tab, session, frame, std::move(actions)) : SurfaceHandle{};
  };
  auto tree = std::make_unique<PaneTreeView>(std::move(make), make_strip_, nullptr, this);
  // A tree made while Alt is held has to start with its numbers showing.
  tree->SetShowNumbers(numbers_held_);
  // A tab picked by the user should also get the focus, which has to wait for the layout that
  // selects it.
  tree->on_select_tab = [this, workspace](const std::string& tab) {
    focus_on_apply_.insert(workspace);
    Send({SelectTabEdit(tab)}, workspace);
  };
  tree->on_move_tab = [this, workspace](const std::string& tab, const std::string& pane, uint32_t index) {
    v1::LayoutEdit edit;
    edit.mutable_move_tab()->set_tab_id(tab);
    edit.mutable_move_tab()->set_pane_id(pane);
    edit.mutable_move_tab()->set_index(index);
    Send({edit}, workspace);
  };
  tree->on_resize = [this, workspace](const std::vector<uint32_t>& path, double ratio) {
    v1::LayoutEdit edit;
    for (uint32_t step : path) edit.mutable_resize()->add_path(step);
    edit.mutable_resize()->set_ratio(ratio);
    Send({edit}, workspace);
  };
  tree->on_close_tab = [this, workspace](const std::string& tab) { CloseTab(tab, workspace); };
  tree->on_resume_tab = [this, workspace](const std::string& tab) { Resume(tab, workspace); };
  tree->on_new_shell = [this, workspace](const std::string& pane) {
    NewShell(workspace, std::optional<std::string>(pane), true);
  };
  tree->on_layout = [this, workspace](const std::string& pane, ShortcutId command) {
    OnLayout(workspace, pane, command);
  };
  tree->on_rename_tab = [this, workspace](const std::string& tab, const std::string& title) {
    Rename(tab, title, workspace);
  };
  // The rename field held the focus, so it goes back to the terminal, but not when another
  // workspace has been shown meanwhile.
  tree->on_rename_done = [this, workspace] {
    if (current_ == workspace) FocusCurrent();
  };
  PaneTreeView* raw = tree.get();
  trees_[workspace] = std::move(tree);
  return raw;
}

// Carries out a command chosen on a particular pane, which need not be the focused one. Nothing
// happens if the pane has left the layout or the command gives no edit for it.
void WorkspacePageController::OnLayout(const std::string& workspace, const std::string& pane_id, ShortcutId command) {
  PaneTreeView* tree = Tree(workspace);
  const v1::Pane* pane = tree && tree->layout() ? state::Pane(*tree->layout(), pane_id) : nullptr;
  std::optional<v1::LayoutEdit> edit = pane ? state::LayoutActions::Edit(command, *pane) : std::nullopt;
  if (!edit) return;
  // The zoom goes to the focused pane: focus the chosen one first.
  if (command == ShortcutId::kToggleZoom && pane_id != tree->layout()->focused_pane()) {
    // Sent as a pair: the zoom goes out after the focus edit has succeeded, and is dropped if that
    // fails.
    Send({FocusPaneEdit(pane_id), *edit}, workspace);
    return;
  }
  Run(*edit, workspace);
}

// Brings a tree to a new layout and decides where the focus goes afterwards. An equal layout is
// skipped, which leaves any mark in focus_on_apply_ waiting for the one that really differs.
void WorkspacePageController::ApplyLayout(const v1::PaneLayout& layout, const std::string& workspace) {
  PaneTreeView* tree = Tree(workspace);
  if (tree == nullptr) return;
  if (tree->layout() && google::protobuf::util::MessageDifferencer::Equals(*tree->layout(), layout)) return;
  // A tree out of sight is updated without touching the focus, and its mark in focus_on_apply_ is
  // kept.
  if (current_ != workspace || !isVisible()) {
    tree->Apply(layout);
    return;
  }
  QWidget* before = QApplication::focusWidget();
  bool outside = before == nullptr || !tree->isAncestorOf(before);
  // Surfaces may come and go inside Apply and move the focus with them; those moves are not the
  // user's and must not become edits.
  applying_ = true;
  tree->Apply(layout);
  applying_ = false;
  QWidget* after = QApplication::focusWidget();
  // When a focused widget is removed, the focus can end up nowhere or on the window itself.
  // Keystrokes would then reach no terminal, so this counts as lost.
  bool fell_back = after == nullptr || after == window();
  bool wanted = focus_on_apply_.erase(workspace) != 0;
  auto* focused = qobject_cast<SessionSurface*>(tree->FocusedSurface());
  bool find_focused = focused && after && focused->find_panel()->isAncestorOf(after);
  // An open rename field keeps the focus. Otherwise the terminal takes it when an action asked for
  // that, when it was lost, or when it was already in this tree and not in the find panel. So if
  // the user is typing in a field elsewhere in the window and the layout changes, outside is true,
  // nothing was wanted or lost, and the field keeps the focus.
  if (!tree->IsRenaming() && (wanted || fell_back || (!outside && !find_focused))) FocusCurrent();
  UpdateEmptyPage();
  ViewChanged();
}

void WorkspacePageController::DropRemovedWorkspaces() {
  // The ids are gathered first, because erasing inside the loop would invalidate its iterator.
  std::vector<std::string> gone;
  for (const auto& [workspace, tree] : trees_) {
    if (state_->workspaces().count(workspace) == 0) gone.push_back(workspace);
  }
  for (const std::string& workspace : gone) {
    auto it = trees_.find(workspace);
    // Taken out of the map before its surfaces close. Focus changes raised by CloseAll then find
    // no tree for this workspace and send no edits about it.
    std::unique_ptr<PaneTreeView> tree = std::move(it->second);
    trees_.erase(it);
    tree->CloseAll();
    // With its marks gone, a workspace that comes back under the same id may get a first shell
    // again.
    auto_created_.erase(workspace);
    focus_on_apply_.erase(workspace);
    if (current_ == workspace) {
      current_.reset();
      placeholder_->show();
      empty_->hide();
    }
  }
}

void WorkspacePageController::ScheduleStateChanged() {
  // One pass for all the signals of one update, after the update is whole.
  if (state_change_pending_) return;
  state_change_pending_ = true;
  QMetaObject::invokeMethod(
      this, [this] { StateChanged(); }, Qt::QueuedConnection);
}

void WorkspacePageController::StateChanged() {
  // Cleared before the work, so a signal raised during this pass schedules another one and is not
  // lost.
  state_change_pending_ = false;
  DropRemovedWorkspaces();
  // Works from a copy of the ids, since ApplyLayout calls out through on_view_change, and a
  // receiver that shows another workspace would change trees_ in the middle of the loop.
  std::vector<std::string> shown;
  for (const auto& entry : trees_) shown.push_back(entry.first);
  for (const std::string& workspace : shown) {
    auto layout = state_->layouts().find(workspace);
    if (layout != state_->layouts().end()) ApplyLayout(layout->second, workspace);
  }
  UpdateEmptyPage();
  if (current_) CreateShellIfEmpty(*current_);
  ViewChanged();
}

// Gives the dead panes in all trees, hidden ones too, their session's latest state and the restore
// policy, updating them in place. A session no longer in the mirror leaves its pane as it was.
void WorkspacePageController::RefreshDeadPanes() {
  dead_refresh_pending_ = false;
  state::DeadPanePolicy policy = state::RestorePolicy(*state_);
  for (const auto& [workspace, tree] : trees_) {
    if (!tree->layout()) continue;
    for (const v1::TabItem* tab : state::Tabs(*tree->layout())) {
      auto* surface = qobject_cast<SessionSurface*>(tree->SurfaceForTab(tab->id()));
      if (surface == nullptr || surface->dead() == nullptr) continue;
      auto session = state_->sessions().find(surface->session_id());
      if (session != state_->sessions().end()) surface->dead()->Update(session->second, policy);
    }
  }
}

// The empty page and the first shell.

void WorkspacePageController::UpdateEmptyPage() {
  // Chooses what an empty workspace says; a layout with a root hides the page. The order of the
  // cases matters: a running request comes before setup, and setup before an old error. The button
  // is hidden in the first two, where a shell or the setup's sessions are already on their way.
  const v1::PaneLayout* layout = CurrentLayout();
  if (!current_ || (layout && layout->has_root())) {
    empty_->hide();
    return;
  }
  auto workspace = state_->workspaces().find(*current_);
  bool setting_up =
      workspace != state_->workspaces().end() && workspace->second.status() == v1::WORKSPACE_STATUS_SETTING_UP;
  auto error = create_errors_.find(*current_);
  if (creating_.count(*current_) != 0) {
    empty_message_->setText(QStringLiteral("Starting a shell…"));
    empty_button_->hide();
  } else if (setting_up) {
    empty_message_->setText(QStringLiteral("Setting up…"));
    empty_button_->hide();
  } else if (error != create_errors_.end()) {
    empty_message_->setText(QString::fromStdString(error->second));
    empty_button_->show();
  } else {
    empty_message_->setText(QStringLiteral("No sessions"));
    empty_button_->show();
  }
  empty_->adjustSize();
  empty_->show();
  empty_->raise();
  // The null event means that nothing was resized; the call just centres the message again for its
  // new size.
  resizeEvent(nullptr);
}

// Starts a first shell in an empty workspace, at most once while the workspace exists.
// auto_created_ remembers it, so a user who closes the last tab is left with the empty page and
// not handed another shell.
void WorkspacePageController::CreateShellIfEmpty(const std::string& workspace_id) {
  auto workspace = state_->workspaces().find(workspace_id);
  if (workspace != state_->workspaces().end() && workspace->second.status() == v1::WORKSPACE_STATUS_SETTING_UP) {
    // A workspace seen while its setup runs gets its sessions from the
    // setup, never a shell of ours.
    auto_created_.insert(workspace_id);
  }
  // Returning here without a mark, as when the daemon is not connected, leaves the chance open:
  // StateChanged calls again on the next change.
  if (!state_->connected() || current_ != workspace_id || auto_created_.count(workspace_id) != 0) return;
  if (workspace == state_->workspaces().end() || workspace->second.has_archived_at()) return;
  auto layout = state_->layouts().find(workspace_id);
  if (layout != state_->layouts().end() && layout->second.has_root()) return;
  if (seams_.session_to_show && seams_.session_to_show(workspace_id, *state_)) return;
  // Marked before the reply is known, so a failing request is not repeated with each state change;
  // the empty page shows the error and offers the button.
  auto_created_.insert(workspace_id);
  // The user did not ask for this shell, so it leaves no mark to take the focus.
  NewShell(workspace_id, std::optional<v1::LayoutPlacement>(), false);
}

// Actions.

void WorkspacePageController::Perform(ShortcutId command) {
  // Applies a shortcut to the layout's focused pane. Without such a pane only the new shell
  // command has a meaning, and it then starts the workspace's first session, unless the setup is
  // still running.
  if (!current_) return;
  std::string workspace = *current_;
  if (const v1::PaneLayout* layout = CurrentLayout()) {
    if (const v1::Pane* pane = state::Pane(*layout, layout->focused_pane())) {
      if (auto edit = state::LayoutActions::Edit(command, *pane)) Run(*edit, workspace);
      return;
    }
  }
  if (command != ShortcutId::kNewShellTab) return;
  auto ws = state_->workspaces().find(workspace);
  if (ws != state_->workspaces().end() && ws->second.status() == v1::WORKSPACE_STATUS_SETTING_UP) return;
  NewShell(workspace, std::optional<v1::LayoutPlacement>(), true);
}

// Carries out an action that came from a terminal view. It acts on the pane holding that view,
// even if the layout has another one focused. False means nothing was done: the view is in no tab
// of the current tree, or the action gives no edit for its pane.
bool WorkspacePageController::Perform(const vitrel::LayoutAction& action, const QWidget* view) {
  const v1::PaneLayout* layout = CurrentLayout();
  if (layout == nullptr) return false;
  PaneTreeView* tree = Tree(*current_);
  const v1::TabItem* tab = TabOfSurface(*tree, tree->SurfaceContaining(view));
  const v1::Pane* pane = tab ? state::PaneHolding(*layout, tab->id()) : nullptr;
  if (pane == nullptr) return false;
  if (action.kind == vitrel::LayoutAction::Kind::kCloseTab) {
    CloseTab(tab->id(), *current_);
    return true;
  }
  std::optional<v1::LayoutEdit> edit = state::LayoutActions::Edit(action, *pane);
  if (!edit) return false;
  Run(*edit, *current_);
  return true;
}

// Follows the tree's focused surface, not the keyboard, so the find commands still reach the
// terminal while the focus is in its find panel.
SessionSurface* WorkspacePageController::FocusedSessionSurface() const {
  if (!current_) return nullptr;
  PaneTreeView* tree = Tree(*current_);
  return tree ? qobject_cast<SessionSurface*>(tree->FocusedSurface()) : nullptr;
}

void WorkspacePageController::PerformFind(ShortcutId command) {
  SessionSurface* surface = FocusedSessionSurface();
  if (surface == nullptr) return;
  if (command == ShortcutId::kFind) {
    surface->Find();
    return;
  }
  // A surface without a terminal has nothing to search, so the remaining commands do nothing
  // there.
  vitrel::SearchControl* search = surface->terminal() ? surface->terminal()->search() : nullptr;
  if (search == nullptr) return;
  switch (command) {
    case ShortcutId::kFindNext:
      search->NavigateSearch(true);
      break;
    case ShortcutId::kFindPrevious:
      search->NavigateSearch(false);
      break;
    case ShortcutId::kUseSelectionForFind:
      // The needle is read back from the search after SearchSelection has succeeded; when it
      // fails, no needle is set.
      if (search->SearchSelection()) search->SetSearchNeedle(search->State().needle);
      break;
    default:
      break;
  }
}

bool WorkspacePageController::FocusedSearchActive() const {
  SessionSurface* surface = FocusedSessionSurface();
  vitrel::SearchControl* search = surface && surface->terminal() ? surface->terminal()->search() : nullptr;
  return search && search->State().active;
}

bool WorkspacePageController::CanCloseTab() const {
  const v1::PaneLayout* layout = CurrentLayout();
  return layout && state::FocusedTab(*layout);
}

void WorkspacePageController::CloseFocusedTab() {
  const v1::PaneLayout* layout = CurrentLayout();
  if (const v1::TabItem* tab = layout ? state::FocusedTab(*layout) : nullptr) CloseTab(tab->id(), *current_);
}

// Just opens the field in the tab strip; the finished title comes back through on_rename_tab and
// is sent by Rename.
void WorkspacePageController::RenameFocusedTab() {
  const v1::PaneLayout* layout = CurrentLayout();
  if (const v1::TabItem* tab = layout ? state::FocusedTab(*layout) : nullptr) Tree(*current_)->BeginRename(tab->id());
}

void WorkspacePageController::NewShellPressed() {
  if (current_) NewShell(*current_, std::optional<v1::LayoutPlacement>(), true);
}

// A placement with a pane but no split direction asks for a new tab in that pane, the same form
// Run uses for its new tab edits.
void WorkspacePageController::NewShell(const std::string& workspace, const std::optional<std::string>& pane,
                                       bool focus) {
  std::optional<v1::LayoutPlacement> placement;
  if (pane) {
    placement.emplace();
    placement->set_pane_id(*pane);
    placement->set_split(v1::SPLIT_DIRECTION_UNSPECIFIED);
    placement->set_before(false);
  }
  NewShell(workspace, std::move(placement), focus);
}

// Requests a shell, with the session to start from and the grid to open at taken from the panes as
// they are now. Its tab appears when the daemon's layout brings it, not from the reply. Until the
// reply comes, creating_ blocks further requests for the workspace and makes the empty page say
// that a shell is starting.
void WorkspacePageController::NewShell(const std::string& workspace, std::optional<v1::LayoutPlacement> placement,
                                       bool focus) {
  // One request per workspace at a time; a second one is dropped.
  if (creating_.count(workspace) != 0 || !commands_.create_shell) return;
  creating_.insert(workspace);
  // An error from an earlier try would otherwise come back on the empty page once this request
  // ends.
  create_errors_.erase(workspace);
  UpdateEmptyPage();
  std::optional<std::string> pane = placement ? std::optional<std::string>(placement->pane_id()) : std::nullopt;
  std::optional<std::string> source = SourceSession(workspace, pane);
  std::optional<state::PaneGrid> grid = GridFor(workspace, pane);
  if (placement && grid) {
    // A split leaves the new pane about half of the old one: 81 columns become 40. Raising the
    // count to at least 2 first means that 1 stays 1 and the grid never gets a size of 0.
    auto half = [](uint16_t n) { return static_cast<uint16_t>(std::max<uint16_t>(n, 2) / 2); };
    if (placement->split() == v1::SPLIT_DIRECTION_HORIZONTAL) grid->columns = half(grid->columns);
    if (placement->split() == v1::SPLIT_DIRECTION_VERTICAL) grid->rows = half(grid->rows);
  }
  if (focus) focus_on_apply_.insert(workspace);
  QPointer<WorkspacePageController> self(this);
  commands_.create_shell(workspace, std::move(placement), grid, std::move(source))
      .then([self, workspace](errs::Result<std::string> created) {
        if (!self) return;
        if (created.ok()) {
          self->creating_.erase(workspace);
          self->UpdateEmptyPage();
          return;
        }
        const errs::Error& err = created.error();
        qCCritical(AppLog, "create shell: %s", err.message().c_str());
        // No layout will follow from this request, so the mark must go, or some later unrelated
        // layout would pull the focus.
        self->focus_on_apply_.erase(workspace);
        PaneTreeView* tree = self->Tree(workspace);
        self->creating_.erase(workspace);
        // With panes on screen the empty page is hidden, so the error needs an alert. Otherwise it
        // is stored for the empty page, next to the button for another try.
        if (tree && tree->layout() && tree->layout()->has_root()) {
          self->ShowError("Could not start a shell", err);
        } else {
          self->create_errors_[workspace] = "Could not start a shell: " + err.message();
          self->UpdateEmptyPage();
        }
      });
}

// Estimates the new shell's grid. A live terminal is asked first: that of the given pane's
// selected tab or, if that tab has no surface, the focused one. With none to ask, the page's size
// is divided by the cell size last seen, and if no cell size is known the result is empty.
std::optional<state::PaneGrid> WorkspacePageController::GridFor(const std::string& workspace,
                                                                const std::optional<std::string>& pane_id) {
  if (PaneTreeView* tree = Tree(workspace)) {
    QWidget* sample = nullptr;
    if (pane_id && tree->layout()) {
      if (const v1::Pane* pane = state::Pane(*tree->layout(), *pane_id))
        sample = tree->SurfaceForTab(pane->selected_tab());
    }
    if (sample == nullptr) sample = tree->FocusedSurface();
    auto* surface = qobject_cast<SessionSurface*>(sample);
    vitrel::TerminalSurfaceView* terminal = surface ? surface->terminal() : nullptr;
    if (std::optional<vitrel::GridSize> grid = terminal ? terminal->Grid() : std::nullopt;
        grid && grid->columns > 0 && grid->rows > 0) {
      // Kept for later, when the workspace may have no terminal left to measure. A view 800 wide
      // with 100 columns gives cells 8 wide.
      cell_size_ = QSizeF(double(terminal->width()) / grid->columns, double(terminal->height()) / grid->rows);
      return state::PaneGrid{grid->columns, grid->rows};
    }
  }
  if (!cell_size_ || cell_size_->width() <= 0 || cell_size_->height() <= 0) return std::nullopt;
  double columns = width() / cell_size_->width();
  // With cells of 8 by 16, a page of 800 by 510 gives 100 columns and (510 - 30) / 16 = 30 rows.
  double rows = (height() - kStripHeight) / cell_size_->height();
  if (columns < 1 || rows < 1) return std::nullopt;
  // The grid holds 16-bit counts, so larger values are capped before the cast instead of wrapping
  // round.
  return state::PaneGrid{static_cast<uint16_t>(std::min(columns, 65535.0)),
                         static_cast<uint16_t>(std::min(rows, 65535.0))};
}

// The session a new shell takes its folder from: the one in the selected tab of the given pane, or
// of the focused pane when none is given or it has left the layout. Empty when there is no such
// tab.
std::optional<std::string> WorkspacePageController::SourceSession(const std::string& workspace,
                                                                  const std::optional<std::string>& pane_id) const {
  PaneTreeView* tree = Tree(workspace);
  if (tree == nullptr || !tree->layout()) return std::nullopt;
  const v1::PaneLayout& layout = *tree->layout();
  const v1::Pane* pane = pane_id ? state::Pane(layout, *pane_id) : nullptr;
  if (pane == nullptr) pane = state::Pane(layout, layout.focused_pane());
  if (pane == nullptr) return std::nullopt;
  for (const v1::TabItem& tab : pane->tabs()) {
    if (tab.id() == pane->selected_tab()) return tab.session_id();
  }
  return std::nullopt;
}

void WorkspacePageController::Rename(const std::string& tab_id, const std::string& title,
                                     const std::string& workspace) {
  PaneTreeView* tree = Tree(workspace);
  if (tree == nullptr || !tree->layout() || !commands_.edit) return;
  for (const v1::TabItem* tab : state::Tabs(*tree->layout())) {
    if (tab->id() != tab_id) continue;
    std::optional<v1::LayoutEdit> edit = state::LayoutActions::Rename(*tab, title);
    if (!edit) return;
    QPointer<WorkspacePageController> self(this);
    // Sent directly and not through Send, which only logs a failure; here the user has typed a
    // title and is told that it was not taken.
    commands_.edit(workspace, *edit).then([self, tab_id](errs::Error err) {
      if (!err) return;
      qCCritical(AppLog, "rename tab %s: %s", tab_id.c_str(), err.message().c_str());
      if (self) self->ShowError("Could not rename the tab", err);
    });
    return;
  }
}

// Hands the tab to the close flow, which may wait for an answer from the user. The id stays in
// closing_ until the flow's future finishes, so pressing close again meanwhile starts no second
// one, and a tab that was kept can be closed later.
void WorkspacePageController::CloseTab(const std::string& tab_id, const std::string& workspace) {
  PaneTreeView* tree = Tree(workspace);
  if (tree == nullptr || !tree->layout() || !seams_.close_tab) return;
  for (const v1::TabItem* tab : state::Tabs(*tree->layout())) {
    if (tab->id() != tab_id) continue;
    // A tab whose close runs is not closed twice.
    if (!closing_.insert(tab_id).second) return;
    QPointer<WorkspacePageController> self(this);
    seams_.close_tab(*tab, workspace).then([self, tab_id] {
      if (self) self->closing_.erase(tab_id);
    });
    return;
  }
}

// Restores the session of a dead pane. The pane is told at once that a restore runs and is told
// again only if it fails; on success nothing more is done here. The page and the surface are held
// separately, since the tab may be gone when the reply comes while the page is still there, and
// the error is then still shown.
void WorkspacePageController::Resume(const std::string& tab, const std::string& workspace) {
  PaneTreeView* tree = Tree(workspace);
  auto* surface = tree ? qobject_cast<SessionSurface*>(tree->SurfaceForTab(tab)) : nullptr;
  if (surface == nullptr || surface->dead() == nullptr || !commands_.restore) return;
  surface->dead()->BeginRestore();
  QPointer<WorkspacePageController> self(this);
  QPointer<SessionSurface> held(surface);
  commands_.restore(surface->session_id()).then([self, held](errs::Error err) {
    if (!err) return;
    qCCritical(AppLog, "restore session: %s", err.message().c_str());
    if (held && held->dead()) held->dead()->RestoreFailed();
    if (self) self->ShowError("Could not resume the session", err);
  });
}

// Sends a pasted image to the session under a fixed name and asks for it to be pasted there too.
// BeginAttach is matched by EndAttach on success and on failure alike, as long as the surface
// still exists.
void WorkspacePageController::AttachImage(const std::string& data, SessionSurface* surface) {
  if (surface == nullptr || !commands_.put_attachment) return;
  surface->BeginAttach();
  QPointer<WorkspacePageController> self(this);
  QPointer<SessionSurface> held(surface);
  // Copied, because the log line may be written after the surface is gone.
  std::string session = surface->session_id();
  commands_.put_attachment(session, "clipboard.png", data, true)
      .then([self, held, session](errs::Result<std::string> stored) {
        if (held) held->EndAttach();
        if (stored.ok()) return;
        qCCritical(AppLog, "attach image to %s: %s", session.c_str(), stored.error().message().c_str());
        if (self) self->ShowError("Could not attach the image", stored.error());
      });
}

void WorkspacePageController::Drop(std::vector<vitrel::DropItem> items, SessionSurface* surface) {
  if (surface == nullptr || !seams_.drop) return;
  surface->BeginAttach();
  QPointer<WorkspacePageController> self(this);
  QPointer<SessionSurface> held(surface);
  std::string session = surface->session_id();
  // Runs when the drop has text to insert, by which time the tab may be closed or have no
  // terminal; the text is then discarded.
  auto paste = [held](const std::string& text) {
    if (held && held->terminal()) held->terminal()->PasteDropped(text);
  };
  seams_.drop(std::move(items), session, paste)
      .then([self, held, session](errs::Result<std::vector<std::string>> done) {
        if (held) held->EndAttach();
        if (!done.ok()) {
          qCCritical(AppLog, "drop on %s: %s", session.c_str(), done.error().message().c_str());
          if (self) self->ShowError("Could not attach the files", done.error());
          return;
        }
        // A drop that succeeds can still name files that were left out for their size, and each of
        // them gets its own message.
        for (const std::string& name : *done) {
          errs::Error big =
              state::DaemonError{state::DaemonError::Kind::kInvalid, name + " is larger than 16 MiB"}.ToError();
          if (self) self->ShowError("Could not attach the file", big);
        }
      });
}

// Points a terminal's image paste and drop handlers at this page. A surface without a terminal
// needs no wiring. The handlers belong to the terminal, so they check both pointers before use.
void WorkspacePageController::Wire(SessionSurface* surface) {
  vitrel::TerminalSurfaceView* terminal = surface ? surface->terminal() : nullptr;
  if (terminal == nullptr) return;
  QPointer<WorkspacePageController> self(this);
  QPointer<SessionSurface> held(surface);
  terminal->image_paste_handler = [self, held](const QByteArray& png) {
    if (self && held) self->AttachImage(png.toStdString(), held);
  };
  terminal->drop_handler = [self, held](std::vector<vitrel::DropItem> items) {
    if (self && held) self->Drop(std::move(items), held);
  };
}

// Sends edits one after another without waiting here. An empty list is turned away because
// SendFrom reads its first element; a failure is logged and not shown.
void WorkspacePageController::Send(std::vector<v1::LayoutEdit> edits, const std::string& workspace) {
  if (edits.empty() || !commands_.edit) return;
  SendFrom(commands_.edit, std::make_shared<const std::vector<v1::LayoutEdit>>(std::move(edits)), 0, workspace);
}

// Separates the edits that need a new session from the rest. A new tab or a split is not sent as
// an edit: it becomes the placement of a shell request, so the pane appears together with its
// session. All other edits go to the daemon as they are.
void WorkspacePageController::Run(const v1::LayoutEdit& edit, const std::string& workspace) {
  v1::LayoutPlacement placement;
  switch (edit.edit_case()) {
    case v1::LayoutEdit::kNewTab:
      placement.set_pane_id(edit.new_tab().pane_id());
      placement.set_split(v1::SPLIT_DIRECTION_UNSPECIFIED);
      NewShell(workspace, std::optional<v1::LayoutPlacement>(placement), true);
      return;
    case v1::LayoutEdit::kSplit:
      placement.set_pane_id(edit.split().pane_id());
      placement.set_split(edit.split().direction());
      placement.set_before(edit.split().before());
      NewShell(workspace, std::optional<v1::LayoutPlacement>(placement), true);
      return;
    default:
      Send({edit}, workspace);
      return;
  }
}

// Shows an error through the seam if there is one, even while the page is hidden; otherwise in an
// alert, which a hidden page does not raise. The detail is escaped first, as an error's text can
// contain names and output from elsewhere.
void WorkspacePageController::ShowError(const std::string& message, const errs::Error& error) {
  std::string detail = vitrel::VisibleText::EscapeLines(error.message());
  if (seams_.show_error) {
    seams_.show_error(message, detail);
    return;
  }
  if (!isVisible()) return;
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(message), QString::fromStdString(message),
                              QMessageBox::Ok, window());
  box->setInformativeText(QString::fromStdString(detail));
  corvane::state::ShowTextsPlain(box);
  box->setWindowModality(Qt::WindowModal);
  // open() returns at once and nothing here keeps the box, so it deletes itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  window::FitAlert(box);
  box->open();
}

// A session the mirror does not know is not shown as dead.
bool WorkspacePageController::ShowsDeadPane(const std::string& session_id, const state::DaemonState& state) {
  auto session = state.sessions().find(session_id);
  if (session == state.sessions().end()) return false;
  return state::ShowsDeadPane(&session->second);
}

// Builds a terminal's label. A workspace titled "fix" in project "api" gives "api / fix", then a
// dash and the session's name. Without a known project the title stands alone, and an unknown
// workspace is shown by its id.
std::string WorkspacePageController::PaneLabel(const std::string& session_id, const std::string& workspace_id,
                                               const state::DaemonState& state) {
  std::string label = workspace_id;
  auto workspace = state.workspaces().find(workspace_id);
  if (workspace != state.workspaces().end()) {
    label = state::WorkspaceTitle(workspace->second);
    auto project = state.projects().find(workspace->second.project_id());
    if (project != state.projects().end()) label = project->second.name() + " / " + label;
  }
  // A session just started may not be in the mirror yet; it is then named like a plain shell.
  v1::Session stand_in;
  stand_in.set_role(v1::SESSION_ROLE_SHELL);
  auto session = state.sessions().find(session_id);
  return label + " \u2014 " + state::SessionName(session != state.sessions().end() ? session->second : stand_in);
}

// Events.

void WorkspacePageController::SetNumbersHeld(bool held) {
  // Kept in the member as well as passed on, since trees made later read it in MakeTree. Hidden
  // trees are told too, so they are right when shown again.
  numbers_held_ = held;
  for (const auto& entry : trees_) entry.second->SetShowNumbers(held);
}

// Watches key events for the whole application to show the pane numbers while Alt alone is held.
// It only looks on: the event goes to the base filter and on to its receiver.
bool WorkspacePageController::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && isVisible()) {
    auto* key = static_cast<QKeyEvent*>(event);
    Qt::KeyboardModifiers mods = key->modifiers();
    // A modifier's own key may report the state from before it.
    static const std::pair<int, Qt::KeyboardModifier> kModifierKeys[] = {
        {Qt::Key_Shift, Qt::ShiftModifier},
        {Qt::Key_Control, Qt::ControlModifier},
        {Qt::Key_Alt, Qt::AltModifier},
        {Qt::Key_Meta, Qt::MetaModifier},
    };
    for (const auto& [code, flag] : kModifierKeys) {
      // Pressing Alt may arrive with no modifiers set, and releasing it with Alt still set.
      // Correcting the flag from the key itself makes the press count as held and the release as
      // not held.
      if (key->key() == code) mods.setFlag(flag, event->type() == QEvent::KeyPress);
    }
    constexpr Qt::KeyboardModifiers kChord =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // The whole chord must be Alt and nothing else, so adding Shift while Alt is down hides the
    // numbers again.
    bool held = (mods & kChord) == Qt::AltModifier;
    // Key repeats, and one key event passing the filter for several objects, change nothing and so
    // do not update the trees again.
    if (held != numbers_held_) SetNumbersHeld(held);
  }
  return QWidget::eventFilter(watched, event);
}

// Also called with null by UpdateEmptyPage, to centre the labels anew. Hidden trees are not
// resized here; Show gives them the page's size when they come up.
void WorkspacePageController::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  if (current_) {
    if (PaneTreeView* tree = Tree(*current_)) tree->setGeometry(rect());
  }
  placeholder_->adjustSize();
  placeholder_->move((width() - placeholder_->width()) / 2, (height() - placeholder_->height()) / 2);
  empty_->adjustSize();
  empty_->move((width() - empty_->width()) / 2, (height() - empty_->height()) / 2);
}

// The second half of FocusCurrent's delay: a focus asked for while the window was inactive is
// given now.
bool WorkspacePageController::event(QEvent* event) {
  // A window's activation reaches the widgets inside it as WindowActivate
  // only (ActivationChange goes to the window itself).
  if (event->type() == QEvent::WindowActivate && focus_when_active_) FocusCurrent();
  return QWidget::event(event);
}

void WorkspacePageController::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The filter ignores keys while the page is hidden, so a release of Alt would go unseen and the
  // numbers would still be on at the next show.
  SetNumbersHeld(false);
}

// Runs after each focus change and each state pass, so the receiver may be called when nothing it
// shows has changed.
void WorkspacePageController::ViewChanged() {
  if (on_view_change) on_view_change();
}

}  // namespace corvane::panes
