/*
 * Runs the sheets and alerts through which workspaces and sessions are created. A request either
 * shows a sheet through host_ or, for quick creation, runs a CreationModel without one; the
 * outcome reaches Finish, which shows what was created and puts up an alert when something went
 * wrong. Models to be shown again while the window is taken wait in waiting_, and the end of a
 * sheet or alert brings up the next. The selection from when the work began travels along as
 * before, so that a late result does not pull the user away from a workspace chosen since.
 */
#include "app/Corvane/State/plain_alert.h"
#include "app/Corvane/Window/creation_flows.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>

#include "app/Corvane/Panes/workspace_page_controller.h"
#include "app/Corvane/Sheets/new_session_sheet.h"
#include "app/Corvane/Sheets/new_workspace_sheet.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/session_creation_model.h"
#include "app/Corvane/Sheets/welcome_sheet.h"
#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_model.h"
#include "app/Corvane/Window/alert_fit.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace {

namespace v1 = corvane::v1;
using sheets::CreationModel;
using vitrel::VisibleText;
using Outcome = CreationModel::Outcome;

// Calls done with the future's result once it is finished. The watcher is a child of context and
// the connection has context as receiver, so done is dropped if context goes first. A cancelled
// future, or one without a result, ends without a call of done, since result() would have nothing
// to give.
template <typename T, typename F>
void WhenDone(QObject* context, QFuture<T> future, F done) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, done = std::move(done)] {
    watcher->deleteLater();
    QFuture<T> f = watcher->future();
    if (f.isCanceled() || f.resultCount() == 0) return;
    done(f.result());
  });
  // Set after the connection is made, so that the finished signal of a future that is already done
  // is not missed.
  watcher->setFuture(future);
}

}  // namespace

// Recognises the workspace that a running creation brings: same project, the slug as its name, and
// an id not among those present when the wait began. Without the last test an older workspace of
// that name would be taken for the new one.
std::optional<std::string> CreationFlows::PendingWorkspace::Match(
    const state::DaemonState::Map<v1::Workspace>& workspaces) const {
  for (const auto& [id, w] : workspaces)
    if (w.project_id() == project && w.name() == slug && existing.count(id) == 0) return id;
  return std::nullopt;
}

CreationFlows::CreationFlows(MainWindowController* window, state::DaemonState* state, state::DaemonCommands* commands)
    : QObject(window), window_(window), state_(state), commands_(commands), host_(window, this) {
  // The window keeps the callbacks below, so they go through a QPointer: once this object is gone
  // the first two do nothing and sheet_up answers false.
  QPointer<CreationFlows> self(this);
  window->new_workspace = [self](const std::optional<std::string>& project, bool sheet) {
    if (self) self->NewWorkspace(project, sheet);
  };
  window->new_agent_session = [self] {
    if (self) self->NewAgentSession();
  };
  window->sheet_up = [self] { return self && self->host_.busy(); };
}

// The condition for presenting: there is a window, it calls itself free, and host_ has no sheet
// up.
bool CreationFlows::Free() const { return window_ && window_->WindowFree() && !host_.busy(); }

void CreationFlows::Beep() {
  if (beep) beep();
  else QApplication::beep();
}

// Falls through to the first project in sidebar order wherever a link is missing: no selection, a
// selected workspace the state no longer holds, or one whose project is unknown. None only when
// there are no projects.
std::optional<v1::Project> CreationFlows::SelectedOrFirstProject() const {
  if (window_) {
    if (auto selected = window_->SelectedWorkspace()) {
      auto w = state_->workspaces().find(*selected);
      if (w != state_->workspaces().end()) {
        auto p = state_->projects().find(w->second.project_id());
        if (p != state_->projects().end()) return p->second;
      }
    }
  }
  std::vector<v1::Project> all;
  for (const auto& [id, p] : state_->projects()) all.push_back(p);
  all = sidebar::SidebarModel::ProjectOrder(std::move(all));
  if (all.empty()) return std::nullopt;
  return all.front();
}

// Without any project it hands over to ChooseProject and still returns none, so NewWorkspace stops
// there.
std::optional<v1::Project> CreationFlows::TargetProject() {
  if (host_.busy()) return std::nullopt;
  auto project = SelectedOrFirstProject();
  if (!project && window_) window_->sidebar_actions().ChooseProject();
  return project;
}

std::vector<v1::Project> CreationFlows::GitProjects() const {
  std::vector<v1::Project> out;
  for (const auto& [id, p] : state_->projects())
    if (p.is_git()) out.push_back(p);
  return sidebar::SidebarModel::ProjectOrder(std::move(out));
}

// Chooses in this order: a project without git gets a session in its checkout, a git project set
// to quick create is created at once unless sheet is true, and the rest open the sheet. project_id
// counts only when sheet is false; otherwise, or when the id is unknown, TargetProject decides.
void CreationFlows::NewWorkspace(const std::optional<std::string>& project_id, bool sheet) {
  if (!Free()) return;
  std::optional<v1::Project> project;
  if (project_id && !sheet) {
    auto p = state_->projects().find(*project_id);
    if (p != state_->projects().end()) project = p->second;
  }
  if (!project) project = TargetProject();
  if (!project) return;
  if (!project->is_git()) {
    NewSessionInCheckout(*project);
    return;
  }
  if (!sheet && project->config().has_quick_create() && project->config().quick_create()) {
    QuickCreate(*project, std::nullopt);
    return;
  }
  auto model = std::make_shared<CreationModel>(*project, state_->WorkspacesIn(project->id()),
                                               std::make_shared<sheets::PromptAttachments>(commands_));
  PresentWorkspaceSheet(model, true);
}

void CreationFlows::NewAgentSession() {
  if (!Free() || !window_) return;
  auto current = window_->page().current();
  // Beeps both when the page shows no workspace and when the state no longer holds the one it
  // shows.
  if (current && state_->workspaces().count(*current) != 0) PresentSessionSheet(*current);
  else Beep();
}

// Takes the first workspace of the checkout kind and beeps when the project has none.
void CreationFlows::NewSessionInCheckout(const v1::Project& project) {
  for (const v1::Workspace& w : state_->WorkspacesIn(project.id())) {
    if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT) {
      PresentSessionSheet(w.id());
      return;
    }
  }
  Beep();
}

void CreationFlows::QuickCreate(const v1::Project& project, std::optional<v1::ProjectPullRequest> pull_request) {
  // insert() tells whether the id was new, so a second request for a project whose quick creation
  // is still running only beeps. Other projects are not held up.
  if (!quick_creating_.insert(project.id()).second) {
    Beep();
    return;
  }
  auto model = std::make_shared<CreationModel>(project, state_->WorkspacesIn(project.id()),
                                               std::make_shared<sheets::PromptAttachments>(nullptr));
  model->SetDestination(CreationModel::Where::kWorktree);
  // There is no sheet here in which a name could be typed.
  model->SetAllowsEmptyName(true);
  if (pull_request) model->PickPullRequest(*pull_request);
  // Taken before the work begins; SelectionAllows compares with it later to see whether the user
  // has moved on.
  std::optional<std::string> before = window_ ? window_->SelectedWorkspace() : std::nullopt;
  auto* commands = commands_;
  // A run already under way is joined rather than started a second time.
  QFuture<Outcome> task = model->running() ? *model->running() : model->Run([model, commands] {
    return model->Create(commands);
  });
  // Copied, because project is a reference that need not outlive this call, while the task does.
  std::string id = project.id();
  QPointer<CreationFlows> self(this);
  WhenDone(this, task, [self, model, before, id](const Outcome& outcome) {
    if (!self) return;
    self->Finish(outcome, model, before);
    self->quick_creating_.erase(id);
  });
}

// The first callback given to host_ runs when the sheet is over, the second builds the sheet.
// editing_setup_ links them: the sheet's edit_setup stores the model there, and the end callback
// then opens the project's settings, with back as the way to the same model's sheet.
void CreationFlows::PresentWorkspaceSheet(std::shared_ptr<CreationModel> model, bool load) {
  if (host_.busy()) return;
  // A model left from an earlier sheet would send the end of this one to the settings.
  editing_setup_.reset();
  QPointer<CreationFlows> self(this);
  state::DaemonState* state = state_;
  host_.Present(
      [self] {
        if (!self) return;
        if (auto model = std::move(self->editing_setup_)) {
          self->editing_setup_.reset();
          std::string project = model->project().id();
          auto back = [self, model, project] {
            // The project may have been removed while its settings were open; then the sheet does
            // not come back.
            if (!self || self->state_->projects().count(project) == 0) return;
            model->ReturnFromSettings();
            // Something else may be up by now, so the sheet queues if it must.
            self->PresentWhenFree(model);
          };
          if (self->project_settings) self->project_settings(project, back);
        }
        self->SheetEnded();
      },
      [&, self, state](sheets::SheetHost::Close close) -> QWidget* {
        sheets::NewWorkspaceSheet::Inputs in;
        // A list made once, whereas workspaces and live_project below look into the state at each
        // call and so follow its changes.
        in.projects = GitProjects();
        in.workspaces = [state](const std::string& p) { return state->WorkspacesIn(p); };
        in.live_project = [state](const std::string& p) -> std::optional<v1::Project> {
          auto it = state->projects().find(p);
          if (it == state->projects().end()) return std::nullopt;
          return it->second;
        };
        in.commands = commands_;
        in.reveal = [self](const std::string& workspace) {
          if (self && self->window_) self->window_->sidebar().Select(workspace, true);
        };
        in.background = [self](std::shared_ptr<CreationModel> m) {
          if (self) self->FinishInBackground(std::move(m));
        };
        in.edit_setup = [self](std::shared_ptr<CreationModel> m) {
          // Only noted here; the end callback acts on it, when this sheet no longer occupies
          // host_.
          if (self) self->editing_setup_ = std::move(m);
        };
        in.close = close;
        in.loads_form = load;
        return new sheets::NewWorkspaceSheet(model, std::move(in));
      });
}

// Shows the new-session sheet of one workspace; an unknown id does nothing. If the user asks for a
// new workspace instead, the agent, prompt and attachments are put in carried, and the workspace
// sheet opens from the end callback, because PresentWorkspaceSheet does nothing while host_ is
// busy.
void CreationFlows::PresentSessionSheet(const std::string& workspace_id) {
  auto w = state_->workspaces().find(workspace_id);
  if (w == state_->workspaces().end()) return;
  auto p = state_->projects().find(w->second.project_id());
  bool offers = p != state_->projects().end() && p->second.is_git();
  state::DaemonState* state = state_;
  auto attachments = std::make_shared<sheets::PromptAttachments>(commands_);
  auto model = std::make_shared<sheets::SessionCreationModel>(
      w->second, offers, attachments, [state, workspace_id]() -> std::optional<v1::Workspace> {
        // Looked up by id at each call, since the iterator from above may be invalid after the
        // state changes. None once the workspace is gone.
        auto it = state->workspaces().find(workspace_id);
        if (it == state->workspaces().end()) return std::nullopt;
        return it->second;
      });
  struct Carried {
    std::optional<std::string> agent;
    std::string prompt;
    std::shared_ptr<sheets::AttachmentSource> attachments;
  };
  // Empty until the sheet asks for a new workspace. Both callbacks share the one box, so what
  // new_workspace writes is there when the sheet ends.
  auto carried = std::make_shared<std::optional<Carried>>();
  QPointer<CreationFlows> self(this);
  // Copied now, because w may no longer be valid when the end callback runs.
  std::string project_id = w->second.project_id();
  host_.Present(
      [self, carried, project_id, model] {
        if (!self) return;
        if (*carried) {
          auto p = self->state_->projects().find(project_id);
          if (p != self->state_->projects().end()) {
            auto next = std::make_shared<CreationModel>(p->second, self->state_->WorkspacesIn(project_id),
                                                        (*carried)->attachments);
            next->Carry((*carried)->agent, (*carried)->prompt, (*carried)->attachments);
            self->PresentWorkspaceSheet(next, true);
          }
        }
        // Also reached after the workspace sheet was presented; the deferred PresentWaitingSheet
        // tests Free() again, so a waiting model keeps its place until the window is free.
        self->SheetEnded();
      },
      [&, self, carried, model, workspace_id](sheets::SheetHost::Close close) -> QWidget* {
        sheets::NewSessionSheet::Actions actions;
        actions.started = [self, workspace_id](const std::string& session) {
          if (self && self->window_) self->window_->Open(session, workspace_id, true);
        };
        actions.new_workspace = [carried](std::optional<std::string> agent, std::string prompt,
                                          std::shared_ptr<sheets::AttachmentSource> a) {
          *carried = Carried{std::move(agent), std::move(prompt), std::move(a)};
        };
        actions.close = close;
        auto* sheet = new sheets::NewSessionSheet(model.get(), commands_, std::move(actions));
        // The sheet holds its model for its life.
        QObject::connect(sheet, &QObject::destroyed, [model] {});
        // With the sheet as receiver, the connection ends when the sheet is destroyed.
        QObject::connect(state_, &state::DaemonState::WorkspacesChanged, sheet, &sheets::NewSessionSheet::Refresh);
        return sheet;
      });
}

// Both actions record the welcome as seen; a sheet that ends without calling either leaves the
// setting as it was. The choice of a project is put off to the end callback, when this sheet is
// over.
void CreationFlows::PresentWelcome(settings::NotificationsModel* notifications, QSettings* settings) {
  QPointer<CreationFlows> self(this);
  auto adding = std::make_shared<bool>(false);
  host_.Present(
      [self, adding] {
        if (!self) return;
        if (*adding && self->window_) self->window_->sidebar_actions().ChooseProject();
        self->SheetEnded();
      },
      [notifications, settings, adding](sheets::SheetHost::Close close) -> QWidget* {
        sheets::WelcomeSheet::Actions actions;
        actions.add_project = [settings, adding, close] {
          settings->setValue(MainWindowController::kWelcomeSeenKey, true);
          *adding = true;
          // Comes after adding is set, because closing leads to the end callback that reads it.
          close();
        };
        actions.finish = [settings, close] {
          settings->setValue(MainWindowController::kWelcomeSeenKey, true);
          close();
        };
        return new sheets::WelcomeSheet(notifications, std::move(actions));
      });
}

// Shows the sheet of a model at once or puts it at the back of the queue. Either way load is
// false, unlike for a newly made model.
void CreationFlows::PresentWhenFree(std::shared_ptr<CreationModel> model) {
  if (Free()) PresentWorkspaceSheet(std::move(model), false);
  else waiting_.push_back(std::move(model));
}

// Shows one model, the longest waiting first. The others stay queued, and the end of this sheet
// brings up the next.
void CreationFlows::PresentWaitingSheet() {
  if (!Free() || waiting_.empty()) return;
  auto model = std::move(waiting_.front());
  waiting_.pop_front();
  PresentWorkspaceSheet(std::move(model), false);
}

void CreationFlows::SheetEnded() {
  // After the dialog has gone, so the window counts as free.
  QPointer<CreationFlows> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->PresentWaitingSheet();
  });
}

// Follows a creation whose sheet lets go of it while it runs; without a running task there is
// nothing to follow. The token from TakeOver is compared with handle() at the end, and if that has
// changed, this callback leaves the outcome alone.
void CreationFlows::FinishInBackground(std::shared_ptr<CreationModel> model) {
  if (!model->running()) return;
  QFuture<Outcome> task = *model->running();
  int token = model->TakeOver();
  std::optional<std::string> before = window_ ? window_->SelectedWorkspace() : std::nullopt;
  // Only a new worktree with a known slug can be recognised in the state before the outcome
  // arrives. The others wait for Finish.
  if (model->destination() == CreationModel::Where::kWorktree && !model->created() && model->preview() &&
      !model->preview()->slug().empty()) {
    PendingWorkspace pending{model->project().id(), model->preview()->slug(), {}};
    // Everything present now is ruled out as the new workspace. With a and b here and c arriving
    // under the slug, Match returns c even if b has the same name.
    for (const auto& [id, w] : state_->workspaces()) pending.existing.insert(id);
    // The bare pointer serves for comparison in Finish; followed_ and the callback below keep the
    // model alive.
    pending_ = Pending{model.get(), std::move(pending), before};
    FollowPendingSelection();
  }
  followed_.push_back(model);
  QPointer<CreationFlows> self(this);
  WhenDone(this, task, [self, model, token, before](const Outcome& outcome) {
    if (!self) return;
    std::erase(self->followed_, model);
    if (model->handle() != token) return;
    self->Finish(outcome, model, before);
  });
}

// Selects the new workspace as soon as the state shows it, which can be before the creation
// reports its outcome. Without a match it waits for the next WorkspacesChanged and tries again;
// following_ keeps that to one connection however often this is called.
void CreationFlows::FollowPendingSelection() {
  if (!pending_) return;
  std::optional<std::string> id = pending_->workspace.Match(state_->workspaces());
  if (!id) {
    if (following_) return;
    following_ = true;
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<CreationFlows> self(this);
    *connection = connect(state_, &state::DaemonState::WorkspacesChanged, this, [self, connection] {
      // Each connection serves one signal; the retry makes another if there is still no match.
      disconnect(*connection);
      if (!self) return;
      // Cleared before the retry, which would otherwise return without connecting again.
      self->following_ = false;
      self->FollowPendingSelection();
    });
    return;
  }
  // Copied out before reset() destroys it. pending_ is emptied ahead of the selection, so a call
  // that arrives meanwhile finds nothing to follow.
  std::optional<std::string> before = pending_->before;
  pending_.reset();
  if (!window_) return;
  window_->page().MarkAutoCreated(*id);
  if (SelectionAllows(*id, before)) window_->sidebar().Select(*id, true);
}

// The selection may move if it is already on workspace or has not changed since before, nothing
// selected then and now included. Started on a and still there, the user is taken to the new c;
// having gone to b, the user stays on b.
bool CreationFlows::SelectionAllows(const std::string& workspace, const std::optional<std::string>& before) const {
  std::optional<std::string> current = window_ ? window_->SelectedWorkspace() : std::nullopt;
  return current == workspace || current == before || (!current && !before);
}

// A ready outcome and a failed setup both have a workspace, so ShowCreated runs ahead of any
// alert. A plain failure brings the sheet back if the model asks for it, and is otherwise told in
// an alert.
void CreationFlows::Finish(const Outcome& outcome, std::shared_ptr<CreationModel> model,
                           std::optional<std::string> before) {
  // Ends only this model's own wait: a later background creation may have put its own in pending_.
  if (pending_ && pending_->model == model.get()) pending_.reset();
  switch (outcome.kind) {
    case Outcome::Kind::kReady: {
      ShowCreated(outcome.workspace.id(), outcome.session, before);
      QString title, text;
      const std::string line = model->result_line().value_or("");
      // One alert covers both troubles: a session error takes the title and a failed fetch is
      // added to its text. With neither, the title stays empty and no alert is shown.
      if (const auto& error = model->session_error()) {
        title = QStringLiteral("The session did not start");
        std::string info = *error;
        if (model->fetch_failed()) info += "\n\nThe workspace was created without fetching. " + line;
        text = QString::fromStdString(VisibleText::EscapeLines(info));
      } else if (model->fetch_failed()) {
        title = QStringLiteral("The workspace was created without fetching");
        text = QString::fromStdString(VisibleText::EscapeLines(line));
      }
      if (!title.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, window_);
        box->setInformativeText(text);
        corvane::state::ShowTextsPlain(box);
        ShowAlert(box, {});
      }
      return;
    }
    case Outcome::Kind::kSetupFailed:
      ShowCreated(outcome.workspace.id(), std::nullopt, before);
      ShowSetupFailure(outcome.workspace, model);
      return;
    case Outcome::Kind::kFailed:
      if (model->ReopensAfterFailure()) {
        PresentWhenFree(model);
        return;
      }
      ShowMessage(model->created() ? QStringLiteral("Could not run setup again")
                                   : QStringLiteral("Could not create a workspace"),
                  outcome.text);
      return;
  }
}

// The workspace is marked ahead of the selection test, so it carries the mark even when the user
// has moved on and nothing is selected.
void CreationFlows::ShowCreated(const std::string& workspace, const std::optional<std::string>& session,
                                const std::optional<std::string>& before) {
  if (!window_) return;
  window_->page().MarkAutoCreated(workspace);
  if (!SelectionAllows(workspace, before)) return;
  if (session) window_->Open(*session, workspace, false);
  else window_->sidebar().Select(workspace, true);
}

// The title comes first, then the branch of a checkout that has one, then the name. An untitled
// checkout on main gives "Setup failed in main".
QString CreationFlows::SetupFailedTitle(const v1::Workspace& w) {
  std::string name = w.title();
  if (name.empty()) name = w.kind() == v1::WORKSPACE_KIND_CHECKOUT && !w.branch().empty() ? w.branch() : w.name();
  return QStringLiteral("Setup failed in ") + QString::fromStdString(VisibleText::Escape(name));
}

// Shows the end of the output. With a limit of 3, "abcde" starts at 5 and steps back to 4, 3 and
// 2, which leaves "cde"; output shorter than the limit stops at 0 and is shown whole.
QString CreationFlows::SetupOutputShown(const std::string& output) {
  QString all = QString::fromStdString(output);
  // By characters as a reader counts them (grapheme clusters), not UTF-16
  // units, so that no emoji is cut in two.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, all);
  graphemes.toEnd();
  qsizetype start = all.size();
  for (int n = 0; n < kSetupOutputShown && start > 0; ++n) start = graphemes.toPreviousBoundary();
  // Cut before escaping, so the limit counts characters of the output itself and no escape is
  // split.
  return QString::fromStdString(VisibleText::EscapeLines(all.mid(std::max<qsizetype>(start, 0)).toStdString()));
}

// Running setup again ends in Finish, so another failure brings this alert back. Editing passes
// again to the settings as the way back here; if they were not presented, the alert returns at
// once.
void CreationFlows::ShowSetupFailure(const v1::Workspace& workspace, std::shared_ptr<CreationModel> model) {
  QString title = SetupFailedTitle(workspace);
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, window_);
  box->setInformativeText(SetupOutputShown(model->setup_output().value_or("")));
  corvane::state::ShowTextsPlain(box);
  QAbstractButton* run = box->addButton(QStringLiteral("Run Setup Again"), QMessageBox::AcceptRole);
  QAbstractButton* edit = box->addButton(QStringLiteral("Edit Setup Script\u2026"), QMessageBox::ActionRole);
  // Return then only closes the alert: OK matches neither of the answers handled below.
  box->setDefaultButton(box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole));
  QPointer<CreationFlows> self(this);
  ShowAlert(box, [self, workspace, model, run, edit](QAbstractButton* answer) {
    if (!self) return;
    if (answer == run) {
      // Read afresh, since the selection may have changed since the creation that failed.
      std::optional<std::string> before = self->window_ ? self->window_->SelectedWorkspace() : std::nullopt;
      auto* commands = self->commands_;
      QFuture<Outcome> task = model->running() ? *model->running() : model->Run([model, commands] {
        return model->RunSetupAgain(commands);
      });
      WhenDone(self.data(), task, [self, model, before](const Outcome& outcome) {
        if (self) self->Finish(outcome, model, before);
      });
    } else if (answer == edit) {
      auto again = [self, workspace, model] {
        // The workspace may have been removed while the settings were open.
        if (self && self->state_->workspaces().count(workspace.id()) != 0) self->ShowSetupFailure(workspace, model);
      };
      bool presented = self->project_settings && self->project_settings(workspace.project_id(), again);
      if (!presented) self->ShowSetupFailure(workspace, model);
    }
  });
}

void CreationFlows::ShowMessage(const QString& title, const std::string& message) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, window_);
  box->setInformativeText(QString::fromStdString(VisibleText::EscapeLines(message)));
  corvane::state::ShowTextsPlain(box);
  ShowAlert(box, {});
}

// Returns at once; the answer arrives through finished. The box must be on the heap, for it
// deletes itself on closing, and callers must not use it after that.
void CreationFlows::ShowAlert(QMessageBox* box, std::function<void(QAbstractButton*)> answer) {
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Without a window there is no parent to block, so the alert blocks the whole application.
  box->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
  alert_ = box;
  window::FitAlert(box);
  QPointer<CreationFlows> self(this);
  connect(box, &QMessageBox::finished, this, [self, box, answer] {
    // Runs before SheetEnded, so a sheet or alert opened by the answer goes ahead of the models
    // waiting in the queue.
    if (answer) answer(box->clickedButton());
    if (self) self->SheetEnded();
  });
  box->open();
}

}  // namespace corvane::window
