/*
 * Carries out the sidebar's changes as chains of futures: ask through a seam, send a daemon
 * command, then show a failure or take the next step. Replies may come after the actions are
 * destroyed, so continuations hold a QPointer and test it before they use the object. Archive,
 * KillAndArchive and DidArchive form one chain, which keeps the row to select next in the
 * controller while an attempt is under way and clears it when the attempt ends. AddEach calls
 * itself through its continuations to work through a list of folders.
 */
#include "app/Corvane/Sidebar/sidebar_actions.h"

#include <QPointer>
#include <QString>

#include "app/Corvane/Sidebar/project_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_navigation.h"
#include "app/Corvane/State/app_log.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/display_title.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;
using corvane::state::AppLog;
using corvane::state::DaemonError;
using corvane::vitrel::VisibleText;

namespace {

// Only the two final states are excluded, so a session in any other status, an unfamiliar one
// included, counts as live and is killed before archiving.
bool Live(const v1::Session& s) {
  return s.status() != v1::SESSION_STATUS_EXITED && s.status() != v1::SESSION_STATUS_LOST;
}

// An error without a DaemonError detail is not a refusal. A true result therefore also tells the
// caller that the detail exists; Delete depends on that.
bool Refused(const errs::Error& error) {
  const DaemonError* daemon = errs::Detail<DaemonError>(error);
  return daemon != nullptr && daemon->kind == DaemonError::Kind::kRefused;
}

// Titles can hold control characters, which are made visible here: an escape character between
// "Fi" and "x" shows as the symbol U+241B.
std::string Named(const v1::Workspace& w) { return VisibleText::Escape(corvane::state::WorkspaceTitle(w)); }

}  // namespace

SidebarActions::SidebarActions(SidebarController& controller, const corvane::state::DaemonState& state,
                               corvane::state::DaemonCommands& commands, ActionSeams seams, QObject* parent)
    : QObject(parent), controller_(controller), state_(state), commands_(commands), seams_(std::move(seams)) {}

// Without a window the answer is -1, which matches no button, so questions count as declined while
// steps that ignore the answer still go on.
QFuture<int> SidebarActions::Present(const Alert& alert) {
  if (!seams_.present) return QtFuture::makeReadyFuture(-1);
  return seams_.present(alert);
}

// The log line comes first, so a failure is recorded even when there is no window to show it. The
// log gets the raw message, the alert the escaped one.
void SidebarActions::Show(const errs::Error& error, const std::string& verb, const v1::Workspace& workspace) {
  qCCritical(AppLog, "%s workspace %s: %s", verb.c_str(), workspace.id().c_str(), error.message().c_str());
  if (!seams_.present) return;
  Present(Alert{"Could not " + verb + " " + Named(workspace), VisibleText::EscapeLines(error.message()), {}, {}});
}

// Looks at the mirror, which follows the daemon's events, and makes no call.
bool SidebarActions::HasLiveSessions(const std::string& workspace) const {
  for (const v1::Session& s : state_.SessionsIn(workspace)) {
    if (Live(s)) return true;
  }
  return false;
}

// Sends the opposite of the pin in the copy passed in. The optional arguments of Update are pin,
// archived and title, in that order, and each action here fills just its own. The workspace is
// captured by value because the reply comes after this call has returned.
void SidebarActions::TogglePin(const v1::Workspace& workspace) {
  commands_.Update(workspace.id(), !workspace.pinned(), std::nullopt, std::nullopt)
      .then([self = QPointer(this), workspace](errs::Error err) {
        if (self && err) self->Show(err, "pin", workspace);
      });
}

void SidebarActions::ToggleArchived(const v1::Workspace& workspace) {
  if (!workspace.has_archived_at()) {
    Archive(workspace);
    return;
  }
  commands_.Update(workspace.id(), std::nullopt, false, std::nullopt)
      .then([self = QPointer(this), workspace](errs::Error err) {
        if (self && err) self->Show(err, "unarchive", workspace);
      });
}

// Nothing is asked unless both seams are set, though only ask_title is used at first: present
// stands for the window in which a failure would be shown.
void SidebarActions::Rename(const v1::Workspace& workspace) {
  if (!seams_.present || !seams_.ask_title) return;
  // The placeholder previews the automatic name. A checkout on branch "main" shows "main" there; a
  // workspace of another kind, or a checkout with no branch, shows its own name.
  bool checkout_branch = workspace.kind() == v1::WORKSPACE_KIND_CHECKOUT && !workspace.branch().empty();
  TitlePrompt prompt{"Rename " + Named(workspace), "Leave empty to go back to the automatic name.", workspace.title(),
                     checkout_branch ? workspace.branch() : workspace.name()};
  seams_.ask_title(prompt).then([self = QPointer(this), workspace](std::optional<std::string> entered) {
    if (!self || !entered) return;
    // "  Docs \n" becomes "Docs" and "   " becomes "". The empty string is still sent as a title,
    // which is what restores the automatic name; only a cancelled prompt stops above.
    std::string title = QString::fromStdString(*entered).trimmed().toStdString();
    self->commands_.Update(workspace.id(), std::nullopt, std::nullopt, title).then([self, workspace](errs::Error err) {
      if (self && err) self->Show(err, "rename", workspace);
    });
  });
}

// Does nothing when no row is selected or the selected id has no row at present.
void SidebarActions::ArchiveSelected() {
  if (!controller_.selection()) return;
  const Row* row = controller_.Find(*controller_.selection());
  if (row == nullptr) return;
  const v1::Workspace workspace = *row->workspace;  // the row lives only until the selection moves
  ToggleArchived(workspace);
}

// Everything about the row is worked out before the update is sent. The daemon's event can reach
// the sidebar ahead of the reply, and by then the row and its place in the order may be gone.
void SidebarActions::Archive(const v1::Workspace& workspace) {
  const std::string id = workspace.id();
  const Row* selected = controller_.selection() ? controller_.Find(*controller_.selection()) : nullptr;
  bool was_selected = selected != nullptr && selected->workspace->id() == id;
  std::optional<std::string> neighbour = Neighbour(id, Order(controller_.Sections()));
  controller_.SetArchiveNeighbour(id, neighbour);
  commands_.Update(id, std::nullopt, true, std::nullopt)
      .then([self = QPointer(this), workspace, was_selected, neighbour](errs::Error err) {
        if (!self) return;
        const std::string& id = workspace.id();
        if (!err) {
          self->DidArchive(id, was_selected, neighbour);
          self->controller_.SetArchiveNeighbour(id, std::nullopt);
          return;
        }
        self->controller_.SetArchiveNeighbour(id, std::nullopt);
        // Only a refusal while the mirror still shows live sessions leads to the question below;
        // every other error is shown as a plain failure.
        if (!Refused(err) || !self->HasLiveSessions(id)) {
          self->Show(err, "archive", workspace);
          return;
        }
        if (!self->seams_.present) return;
        Alert ask{Named(workspace) + " has running sessions",
                  "Archiving keeps the worktree, but its sessions must stop first.",
                  {"Kill Sessions and Archive", "Cancel"},
                  0};
        // Button 0 is "Kill Sessions and Archive". "Cancel" (1) and a dismissed alert (-1) both
        // leave the workspace and its sessions as they are.
        self->Present(ask).then([self, workspace, was_selected, neighbour](int button) {
          if (!self || button != 0) return;
          // The neighbour was cleared when the first attempt failed, so it is set again for the
          // second.
          self->controller_.SetArchiveNeighbour(workspace.id(), neighbour);
          // The mirror as it is before the first kill decides which to end.
          std::vector<std::string> live;
          for (const v1::Session& s : self->state_.SessionsIn(workspace.id())) {
            if (Live(s)) live.push_back(s.id());
          }
          self->KillAndArchive(workspace, was_selected, neighbour, live);
        });
      });
}

// Kills the first session and calls itself with the rest, then archives once the list is empty.
// For {a, b}: kill a, call with {b}, kill b, call with {}, update. A failed kill ends the chain:
// later sessions keep running, those already killed stay so, and nothing is archived. A refusal of
// the final update is shown and not asked about again.
void SidebarActions::KillAndArchive(const v1::Workspace& workspace, bool was_selected,
                                    std::optional<std::string> neighbour, std::vector<std::string> sessions) {
  // Holds a plain this pointer, so the continuations call it only after their QPointer test.
  auto failed = [this, workspace](const errs::Error& err) {
    controller_.SetArchiveNeighbour(workspace.id(), std::nullopt);
    Show(err, "archive", workspace);
  };
  if (!sessions.empty()) {
    // One after the other: each kill is answered before the next is sent.
    std::string first = sessions.front();
    sessions.erase(sessions.begin());
    commands_.Kill(first, true).then([self = QPointer(this), workspace, was_selected, neighbour, sessions,
                                      failed](errs::Error err) {
      if (!self) return;
      if (err) {
        failed(err);
        return;
      }
      self->KillAndArchive(workspace, was_selected, neighbour, sessions);
    });
    return;
  }
  commands_.Update(workspace.id(), std::nullopt, true, std::nullopt)
      .then([self = QPointer(this), workspace, was_selected, neighbour, failed](errs::Error err) {
        if (!self) return;
        if (err) {
          failed(err);
          return;
        }
        self->DidArchive(workspace.id(), was_selected, neighbour);
        self->controller_.SetArchiveNeighbour(workspace.id(), std::nullopt);
      });
}

// Moves the selection off a workspace that has just been archived. It stays put if the workspace
// was not selected at the start, or if archived rows are shown and the row therefore remains.
void SidebarActions::DidArchive(const std::string& workspace, bool was_selected,
                                const std::optional<std::string>& neighbour) {
  if (!was_selected || controller_.show_archived()) return;
  // The selection has moved on already (a stale row dropped, say).
  if (controller_.selection() && controller_.selected_workspace() != workspace) return;
  // Also reached when the selection is already empty. Without a neighbour, none is passed on.
  controller_.Select(neighbour, false);
}

// The first attempt is made without force, so the daemon can still refuse and Delete can ask a
// second time.
void SidebarActions::ConfirmDelete(const v1::Workspace& workspace) {
  if (workspace.kind() == v1::WORKSPACE_KIND_CHECKOUT || !seams_.present) return;
  Alert ask{"Delete workspace " + Named(workspace) + " and its worktree?",
            "Its sessions are stopped. A branch with unmerged commits is kept.",
            {"Delete", "Cancel"},
            0};
  Present(ask).then([self = QPointer(this), workspace](int button) {
    if (self && button == 0) self->Delete(workspace, false);
  });
}

// Runs at most twice for one request: unforced, then forced if the user insists. The test of force
// below ends it there, since a refused forced removal is shown as a failure and not asked about
// again.
void SidebarActions::Delete(const v1::Workspace& workspace, bool force) {
  commands_.Remove(workspace.id(), force).then([self = QPointer(this), workspace, force](errs::Result<bool> kept) {
    if (!self || kept.ok()) return;
    const errs::Error& err = kept.error();
    const DaemonError* daemon = errs::Detail<DaemonError>(err);
    // The order of the tests matters: daemon is null for errors without the detail, and Refused
    // rules those out before the message is read.
    if (force || !Refused(err) || daemon->message.empty()) {
      self->Show(err, "delete", workspace);
      return;
    }
    Alert changes{Named(workspace) + " has uncommitted changes",
                  VisibleText::EscapeLines(daemon->message),
                  {"Keep Uncommitted Changes", "Delete Anyway"},
                  1};
    // The destructive choice is button 1 here, unlike in the other questions, so both 0 and a
    // dismissed alert keep the changes.
    self->Present(changes).then([self, workspace](int button) {
      if (self && button == 1) self->Delete(workspace, true);
    });
  });
}

// The beep is kept to this path; ConfirmDelete itself returns silently for a checkout.
void SidebarActions::DeleteSelected() {
  if (!controller_.selection()) return;
  const Row* row = controller_.Find(*controller_.selection());
  if (row == nullptr) return;
  if (row->workspace->kind() == v1::WORKSPACE_KIND_CHECKOUT) {
    if (seams_.beep) seams_.beep();
    return;
  }
  const v1::Workspace workspace = *row->workspace;
  ConfirmDelete(workspace);
}

// True means that the folders were accepted, not that they were added: later failures come as
// alerts. A file dropped with a folder is passed over and the folder added, while a file alone
// gives the explanation and false. When busy or disconnected the answer is false without an alert.
bool SidebarActions::AddDropped(const QList<QUrl>& urls) {
  if ((seams_.busy && seams_.busy()) || !state_.connected()) return false;
  std::vector<std::string> paths;
  for (const QUrl& url : ProjectActions::Directories(urls)) paths.push_back(url.toLocalFile().toStdString());
  if (paths.empty()) {
    Present(Alert{"Drop a folder to add it as a project", "Files cannot be added as projects.", {}, {}});
    return false;
  }
  AddEach(std::move(paths));
  return true;
}

// Adds the first folder and leaves the rest to next. Each outcome calls next once: after the
// failure alert closes, at once when no hint is needed, or after the approval alert closes. One
// folder that fails does not hold up the others.
void SidebarActions::AddEach(std::vector<std::string> paths) {
  if (paths.empty()) return;
  std::string path = paths.front();
  paths.erase(paths.begin());
  // The next folder waits for this one, its alerts included.
  auto next = [self = QPointer(this), paths]() {
    if (self) self->AddEach(paths);
  };
  commands_.AddProject(path).then([self = QPointer(this), path, next](errs::Result<v1::Project> added) {
    if (!self) return;
    if (!added.ok()) {
      std::string m = ProjectActions::Message(added.error());
      qCCritical(AppLog, "add project: %s", m.c_str());
      AlertText failure = ProjectActions::AddFailure(path, m);
      self->Present(Alert{failure.title, failure.info, {}, {}}).then([next](int) { next(); });
      return;
    }
    // The mirror may or may not have heard of the new project yet. Skipping its id and then
    // appending the reply's copy puts it in the list exactly once, in the state the daemon just
    // returned.
    const v1::Project& project = *added;
    std::vector<v1::Project> known;
    for (const auto& [id, p] : self->state_.projects()) {
      if (id != project.id()) known.push_back(p);
    }
    known.push_back(project);
    std::optional<std::string> hint = ProjectActions::ApprovalHint(project, known);
    if (!hint) {
      next();
      return;
    }
    Alert approve{VisibleText::Escape(project.name()) + " has scripts to approve",
                  "Its repository ships setup or teardown scripts. Review and approve them in a terminal before "
                  "creating a workspace:\n\n" +
                      *hint,
                  {"Copy Command", "OK"},
                  {}};
    // Only button 0 copies the command, but any answer, a dismissed alert included, moves on to
    // the next folder.
    self->Present(approve).then([self, hint, next](int button) {
      if (self && button == 0 && self->seams_.copy) self->seams_.copy(*hint);
      next();
    });
  });
}

void SidebarActions::AddProject(const std::string& path) { AddEach({path}); }

void SidebarActions::ChooseProject() {
  if ((seams_.busy && seams_.busy()) || !seams_.choose_folder) return;
  seams_.choose_folder().then([self = QPointer(this)](std::optional<std::string> folder) {
    if (self && folder) self->AddProject(*folder);
  });
}

// The checks use the mirror and cost no call. True means that the move was sent; a later refusal
// arrives as an alert.
bool SidebarActions::DropProject(const std::string& project, const std::string& before) {
  if (!state_.connected() || project == before || !state_.projects().contains(project)) return false;
  commands_.MoveProject(project, before).then([self = QPointer(this), project](errs::Error err) {
    if (!self || !err) return;
    qCCritical(AppLog, "move project %s: %s", project.c_str(), err.message().c_str());
    // Looked up again when the failure arrives, because the project may have left the mirror since
    // the drop.
    auto known = self->state_.projects().find(project);
    std::string name =
        known != self->state_.projects().end() ? VisibleText::Escape(known->second.name()) : "the project";
    self->Present(Alert{"Could not move " + name, VisibleText::EscapeLines(ProjectActions::Message(err)), {}, {}});
  });
  return true;
}

// A blocked project gets an alert without choices and no call is made. Otherwise the question
// takes the live sessions of the project's checkout into account, and only button 0 goes on to
// remove it.
void SidebarActions::ConfirmRemove(const v1::Project& project) {
  if (seams_.busy && seams_.busy()) return;
  if (std::optional<AlertText> blocked = ProjectActions::RemovalBlocked(project, state_)) {
    Present(Alert{blocked->title, blocked->info, {}, {}});
    return;
  }
  AlertText ask = ProjectActions::RemovalMessage(project, ProjectActions::LiveCheckoutSessions(project.id(), state_));
  Present(Alert{ask.title, ask.info, {"Remove", "Cancel"}, 0}).then([self = QPointer(this), project](int button) {
    if (!self || button != 0) return;
    self->commands_.RemoveProject(project.id()).then([self, project](errs::Error err) {
      if (!self || !err) return;
      qCCritical(AppLog, "remove project %s: %s", project.id().c_str(), err.message().c_str());
      self->Present(Alert{"Could not remove " + VisibleText::Escape(project.name()),
                          VisibleText::EscapeLines(ProjectActions::Message(err)), {}, {}});
    });
  });
}

}  // namespace corvane::sidebar
