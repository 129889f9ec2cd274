/*
 * Carries out what the user picks in a pull-request list. Install hooks the list into the
 * inspector, and the callbacks from Handlers lead to Review, Open, CheckOut and Jump, which return
 * silently when the window is busy or the project or workspace isn't in the daemon state. Review
 * and Open hand over to the creation flows. CheckOut and Jump may finish in later callbacks, so
 * these hold a QPointer to the object and copies of the ids they need.
 */
#include "app/Corvane/Window/pull_request_actions.h"

#include <QPushButton>

#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Window/alert_fit.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using vitrel::VisibleText;

PullRequestActions::PullRequestActions(MainWindowController* window, CreationFlows* flows, state::DaemonState* state,
                                       state::DaemonCommands* commands)
    : QObject(window), window_(window), flows_(flows), state_(state), commands_(commands) {}

// The shared gate of Review and Open: the window must be free and the project known and under git.
// Returns a copy, so the caller doesn't depend on the entry staying in the state's map.
std::optional<v1::Project> PullRequestActions::GitProject(const std::string& project) const {
  if (!window_ || !window_->WindowFree()) return std::nullopt;
  auto it = state_->projects().find(project);
  if (it == state_->projects().end() || !it->second.is_git()) return std::nullopt;
  return it->second;
}

void PullRequestActions::Review(const v1::ProjectPullRequest& pr, const std::string& project) {
  std::optional<v1::Project> p = GitProject(project);
  if (!p) return;
  auto model = std::make_shared<sheets::CreationModel>(*p, state_->WorkspacesIn(project),
                                                      std::make_shared<sheets::PromptAttachments>(commands_));
  // Picked before the sheet is presented, so the sheet starts from a model that already has the
  // pull request.
  model->PickPullRequest(pr);
  flows_->PresentWorkspaceSheet(model, true);
}

void PullRequestActions::Open(const v1::ProjectPullRequest& pr, const std::string& project) {
  std::optional<v1::Project> p = GitProject(project);
  if (!p) return;
  flows_->QuickCreate(*p, pr);
}

QMessageBox* PullRequestActions::CheckOutQuestion(const std::string& project, const std::string& from,
                                                  const std::string& to, QWidget* parent) {
  const std::string current = from.empty() ? "a detached HEAD" : VisibleText::Escape(from);
  auto* box = new QMessageBox(parent);
  // QMessageBox detects rich text by default, so a branch name that looks like markup could be
  // rendered instead of shown as typed.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString("Switch " + VisibleText::Escape(project) + " from " + current + " to " +
                                      VisibleText::Escape(to) + "?"));
  box->setInformativeText(QStringLiteral("Nothing is stashed, forced or pushed."));
  QPushButton* yes = box->addButton(QStringLiteral("Switch"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(yes);
  return box;
}

void PullRequestActions::CheckOut(const v1::ProjectPullRequest& pr, const std::string& project) {
  // Allows one question at a time. The box deletes itself on close, which resets the QPointer and
  // lets the next question through.
  if (!window_ || !window_->WindowFree() || question_) return;
  auto it = state_->projects().find(project);
  if (it == state_->projects().end()) return;
  std::optional<v1::Workspace> checkout;
  // The first workspace of the checkout kind supplies the current branch for the question. Without
  // one there is nothing to switch, and no question appears.
  for (const v1::Workspace& w : state_->WorkspacesIn(project)) {
    if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT) {
      checkout = w;
      break;
    }
  }
  if (!checkout) return;
  const uint64_t number = pr.change_request().number();
  // A local branch name, when there is one, wins over the head branch. The reference points into
  // pr, so it is used only before this method returns; the callback copies the project and number
  // instead.
  const std::string& target = pr.local_branch().empty() ? pr.change_request().head_branch() : pr.local_branch();
  QMessageBox* box = CheckOutQuestion(it->second.name(), checkout->branch(), target, window_);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  question_ = box;
  QPointer<PullRequestActions> self(this);
  connect(box, &QMessageBox::finished, this, [self, box, project, number] {
    // Cancel ends here, as does closing the box without a button, since its role is then not
    // AcceptRole.
    if (!self || box->buttonRole(box->clickedButton()) != QMessageBox::AcceptRole) return;
    state::OnReply(self->commands_->CheckOutPullRequest(project, number),
                   [self, project, number](errs::Result<v1::CheckOutPullRequestResponse> answer) {
                     if (!self) return;
                     if (!answer.ok()) {
                       self->flows_->ShowMessage("Could not check out #" + QString::number(number),
                                                 answer.error().message());
                     }
                     // Runs after a failure as well as a success, so the list is fetched again
                     // either way.
                     self->Reload(project);
                   });
  });
  window::FitAlert(box);
  // Unlike exec, open returns at once, so the answer arrives through the finished signal connected
  // above.
  box->open();
}

void PullRequestActions::Jump(const std::string& workspace) {
  if (!window_ || !window_->WindowFree()) return;
  auto it = state_->workspaces().find(workspace);
  if (it == state_->workspaces().end()) return;
  // A workspace that isn't archived can be selected right away. An archived one is first updated
  // through the daemon and revealed only if that succeeds.
  if (!it->second.has_archived_at()) {
    window_->sidebar().Select(workspace, true);
    return;
  }
  QPointer<PullRequestActions> self(this);
  commands_->Update(workspace, std::nullopt, false, std::nullopt).then(this, [self, workspace](errs::Error err) {
    if (!self) return;
    if (!err.ok()) {
      self->flows_->ShowMessage(QStringLiteral("Could not unarchive the workspace"), err.message());
      return;
    }
    self->Reveal(workspace);
  });
}

// Looks the workspace up again, since the state may have changed while the reply was awaited.
// Selection still goes ahead when the id isn't found.
void PullRequestActions::Reveal(const std::string& workspace) {
  if (!window_) return;
  sidebar::SidebarController& sidebar = window_->sidebar();
  auto it = state_->workspaces().find(workspace);
  // The mirror may still hold it archived: its section is shown first.
  if (it != state_->workspaces().end() && it->second.has_archived_at() && !sidebar.show_archived()) {
    // This is a toggle, so the test of show_archived above matters: calling it with the section
    // already shown would hide it.
    sidebar.ToggleShowArchived();
  }
  sidebar.Select(workspace, true);
  sidebar.Reveal();
}

void PullRequestActions::Reload(const std::string& project) {
  if (window_) window_->pull_requests().ModelFor(project)->Reload(project, commands_);
}

// Each callback holds its own QPointer, so a list that outlives this object can still call them,
// and they do nothing.
PullRequestHandlers PullRequestActions::Handlers() {
  QPointer<PullRequestActions> self(this);
  PullRequestHandlers h;
  h.review = [self](const v1::ProjectPullRequest& pr, const std::string& project) {
    if (self) self->Review(pr, project);
  };
  h.open = [self](const v1::ProjectPullRequest& pr, const std::string& project) {
    if (self) self->Open(pr, project);
  };
  h.check_out = [self](const v1::ProjectPullRequest& pr, const std::string& project) {
    if (self) self->CheckOut(pr, project);
  };
  h.jump = [self](const std::string& workspace) {
    if (self) self->Jump(workspace);
  };
  return h;
}

void PullRequestActions::Install() {
  // Needs the inspector view to exist already; otherwise nothing is installed and nothing tries
  // again later.
  if (!window_ || !window_->inspector_view()) return;
  QPointer<PullRequestActions> self(this);
  window_->inspector_view()->make_pull_request_list = [self](const PullRequestListRequest& r) -> QWidget* {
    // Checked on each request, because the hook is stored in the inspector view and may be called
    // after this object or its window pointer has gone.
    if (!self || !self->window_) return nullptr;
    PullRequestsView::Inputs in{&self->window_->pull_requests(), r.project, r.name, self->state_, self->commands_,
                                r.on_checkout, r.host, r.scroll};
    return new PullRequestsView(in, self->Handlers());
  };
}

}  // namespace corvane::window
