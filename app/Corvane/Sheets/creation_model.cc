/*
 * Keeps the state of a form that creates a workspace or a session, checks it against the daemon's
 * preview and runs the creation. Edits that affect the preview raise form_version_, and
 * RefreshPreview accepts a reply only if it belongs to the latest request and the current version.
 * RequestCreate starts at once when that preview is free of problems, or queues until Previewed
 * handles the answer. Run keeps a single task at a time around Create or RunSetupAgain, whose
 * replies go through Finished. Replies arrive later, so callbacks hold the model by QPointer and
 * check it before use.
 */
#include "app/Corvane/Sheets/creation_model.h"

#include <google/protobuf/util/message_differencer.h>

#include <QPointer>
#include <QPromise>
#include <QString>

#include "app/Corvane/State/reply.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

namespace v1 = corvane::v1;
using state::OnFinished;
using state::OnReply;

namespace {

constexpr char kOrigin[] = "origin/";

// Names and messages can hold control characters, so they pass through here before they are shown.
// Output of several lines goes through EscapeLines instead.
std::string Visible(std::string_view text) { return vitrel::VisibleText::Escape(text); }

template <typename M>
bool SameMessage(const std::optional<M>& a, const std::optional<M>& b) {
  // After this check both sides are set or both are empty, so testing a alone is enough below. The
  // messages are compared by their fields.
  if (a.has_value() != b.has_value()) return false;
  return !a || google::protobuf::util::MessageDifferencer::Equals(*a, *b);
}

std::string WithoutOrigin(const std::string& ref) {
  // The array's size counts the closing zero byte, so 8 - 1 = 7 characters are cut: "origin/main"
  // gives "main", while "main" comes back unchanged.
  return ref.starts_with(kOrigin) ? ref.substr(sizeof(kOrigin) - 1) : ref;
}

QString Trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

// A promise already started, and its future.
using OutcomePromise = std::shared_ptr<QPromise<CreationModel::Outcome>>;
// Shared by the copies of a callback. If the last copy goes away before Resolve is called, the
// promise's destructor cancels the future, and that is how a task ends when the model is destroyed
// midway.
OutcomePromise NewPromise() {
  auto promise = std::make_shared<QPromise<CreationModel::Outcome>>();
  promise->start();
  return promise;
}
void Resolve(const OutcomePromise& promise, CreationModel::Outcome outcome) {
  // The result goes in before finish(), since a finished promise accepts no more results.
  promise->addResult(std::move(outcome));
  promise->finish();
}
QFuture<CreationModel::Outcome> Ready(CreationModel::Outcome outcome) {
  OutcomePromise promise = NewPromise();
  Resolve(promise, std::move(outcome));
  return promise->future();
}

std::shared_ptr<QPromise<void>> NewVoidPromise() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  return promise;
}

}  // namespace

CreationModel::Outcome CreationModel::Outcome::Ready(v1::Workspace w, std::optional<std::string> session) {
  return {Kind::kReady, std::move(w), std::move(session), {}};
}

CreationModel::Outcome CreationModel::Outcome::SetupFailed(v1::Workspace w, std::string output) {
  return {Kind::kSetupFailed, std::move(w), std::nullopt, std::move(output)};
}

CreationModel::Outcome CreationModel::Outcome::Failed(std::string message) {
  // The workspace is an empty message here, so callers must look at the kind before they use it.
  return {Kind::kFailed, {}, std::nullopt, std::move(message)};
}

bool operator==(const CreationModel::Outcome& a, const CreationModel::Outcome& b) {
  return a.kind == b.kind && a.session == b.session && a.text == b.text &&
         google::protobuf::util::MessageDifferencer::Equals(a.workspace, b.workspace);
}

CreationModel::CreationModel(v1::Project project, std::vector<v1::Workspace> workspaces,
                             std::shared_ptr<AttachmentSource> attachments, QObject* parent)
    : QObject(parent),
      project_(std::move(project)),
      workspaces_(std::move(workspaces)),
      attachments_(std::move(attachments)) {
  // A project without git starts on its checkout, and so does one whose default is the checkout.
  // The field is written directly, so this counts neither as an edit nor as a touch.
  if (!project_.is_git() || project_.workspace_default() == v1::WORKSPACE_KIND_CHECKOUT) {
    destination_ = Where::kCheckout;
  }
}

CreationModel::~CreationModel() = default;

template <typename T>
void CreationModel::Put(T& field, T value, void (CreationModel::*changed)()) {
  // An equal value sends no signal, which keeps bindings from looping. Otherwise the field is
  // stored before the signal, so a slot already reads the new value. T is deduced from both
  // arguments, which is why callers write int64_t(-1) and not -1.
  if (field == value) return;
  field = std::move(value);
  Q_EMIT(this->*changed)();
}

void CreationModel::SetFlag(bool& field, bool value, void (CreationModel::*changed)()) {
  Put(field, value, changed);
}

void CreationModel::SetText(std::optional<std::string>& field, std::optional<std::string> value,
                            void (CreationModel::*changed)()) {
  Put(field, std::move(value), changed);
}

// ---- Hand-over ----

std::unique_ptr<CreationModel> CreationModel::MovedTo(v1::Project project, std::vector<v1::Workspace> workspaces) {
  // A create still waiting here must not start after the user has moved on. The new model shares
  // the same attachments and takes the prompt, while name, branch and agent start afresh for the
  // new project.
  queued_create_ = nullptr;
  auto moved = std::make_unique<CreationModel>(std::move(project), std::move(workspaces), attachments_);
  moved->SetPrompt(prompt_);
  return moved;
}

void CreationModel::Carry(std::optional<std::string> agent, std::string prompt,
                          std::shared_ptr<AttachmentSource> attachments) {
  // Switching the destination is a fill and doesn't mark the form as touched. The agent below is
  // set outside the fill, so it counts as chosen and the preview's default won't replace it.
  Fill([&] { SetDestination(Where::kWorktree); });
  if (agent) SetAgent(std::move(agent));
  SetPrompt(std::move(prompt));
  SetAttachments(std::move(attachments));
}

void CreationModel::ReturnFromSettings() {
  // An agent filled in from an earlier default is kept as a choice, so a default changed in the
  // settings doesn't replace it. Raising the generation drops a preview still on its way, and the
  // -1 versions make the form wait for a fresh one.
  if (agent_filled_) agent_chosen_ = true;
  ++generation_;
  Put(preview_version_, int64_t(-1), &CreationModel::PreviewVersionChanged);
  Put(answered_version_, int64_t(-1), &CreationModel::AnsweredVersionChanged);
}

// ---- The form ----

void CreationModel::Edited() {
  // Filled values count a new version too, because they change what a preview would say. The
  // queued create is dropped in both cases; only the touched mark and the clearing of a creation
  // error are reserved for the user's edits.
  ++form_version_;
  Q_EMIT FormVersionChanged();
  queued_create_ = nullptr;
  if (filling_) return;
  SetTouched(true);
  if (error_from_create_) {
    SetError(std::nullopt);
    error_from_create_ = false;
  }
}

void CreationModel::Fill(const std::function<void()>& write) {
  // Setters called by write() see this flag and treat the value as the model's own. Calls must not
  // be nested, since the inner one would clear the flag while the outer is still writing.
  filling_ = true;
  write();
  filling_ = false;
}

void CreationModel::SetName(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  // Once the user has typed a name, neither a picked branch nor the preview's slug replaces it.
  if (!filling_) name_edited_ = true;
  Q_EMIT NameChanged();
  Edited();
}

void CreationModel::SetDestination(Where where) {
  if (where == destination_) return;
  destination_ = where;
  Q_EMIT DestinationChanged();
  Edited();
}

void CreationModel::SetMode(BranchMode mode) {
  if (mode == mode_) return;
  mode_ = std::move(mode);
  Q_EMIT ModeChanged();
  Edited();
}

void CreationModel::SetNewBranch(std::string name) {
  if (name == new_branch_) return;
  new_branch_ = std::move(name);
  Q_EMIT NewBranchChanged();
  Edited();
}

void CreationModel::SetFetchOverride(std::optional<bool> fetch) {
  // Doesn't go through Edited, because the preview request carries no fetch choice. The same holds
  // for the agent, the prompt and the attachments, so changing them leaves the current preview
  // valid.
  Put(fetch_override_, fetch, &CreationModel::FetchOverrideChanged);
}

void CreationModel::SetAgent(std::optional<std::string> agent) {
  // Recorded even when the value stays the same: picking the agent already shown is a choice as
  // well.
  if (!filling_) agent_chosen_ = true;
  Put(agent_, std::move(agent), &CreationModel::AgentChanged);
}

void CreationModel::SetPrompt(std::string prompt) { Put(prompt_, std::move(prompt), &CreationModel::PromptChanged); }

void CreationModel::SetAttachments(std::shared_ptr<AttachmentSource> attachments) {
  // Compares the pointers, so adding a file to the same source is not a change here.
  Put(attachments_, std::move(attachments), &CreationModel::AttachmentsChanged);
}

void CreationModel::SetPullRequest(std::optional<uint64_t> number) {
  // The number is part of the preview request, but no edit is counted here. PickPullRequest calls
  // Edited itself once all its fields are set.
  Put(pull_request_, number, &CreationModel::PullRequestChanged);
}

void CreationModel::SetReviewPrompt(std::string prompt) {
  Put(review_prompt_, std::move(prompt), &CreationModel::ReviewPromptChanged);
}

void CreationModel::SetAllowsEmptyName(bool allows) { allows_empty_name_ = allows; }

void CreationModel::PickExisting(const std::string& ref) {
  // The mode is set as an edit by the user, while the name that follows is only a fill. Picking
  // "origin/feat" fills in the name "feat", and name_from_branch_ then lets Previewed replace it
  // with the daemon's slug.
  SetMode(BranchMode::Existing(ref));
  if (name_edited_) return;
  Fill([&] { SetName(Visible(WithoutOrigin(ref))); });
  name_from_branch_ = true;
}

void CreationModel::PickPullRequest(const v1::ProjectPullRequest& pull_request) {
  Fill([&] {
    SetDestination(Where::kWorktree);
    SetPullRequest(pull_request.change_request().number());
  });
  // The same text becomes both the review prompt and the prompt. With an agent set,
  // NeedsInstruction therefore blocks the form until the prompt is changed.
  SetReviewPrompt(pull_request.review_prompt());
  SetPrompt(pull_request.review_prompt());
  if (!name_edited_) name_from_branch_ = true;
  // Called outside the fill, so the pick marks the form as touched and counts a version even if
  // the destination was already the worktree.
  Edited();
}

void CreationModel::UseExistingBranch() {
  if (!preview_ || preview_->branch().empty()) return;
  SetMode(BranchMode::Existing(preview_->branch()));
}

// ---- Private setters ----

void CreationModel::SetTouched(bool touched) { SetFlag(touched_, touched, &CreationModel::TouchedChanged); }

void CreationModel::SetPreview(std::optional<v1::PreviewWorkspaceResponse> preview) {
  if (SameMessage(preview, preview_)) return;
  preview_ = std::move(preview);
  Q_EMIT PreviewChanged();
}

void CreationModel::SetBranches(std::optional<v1::ListBranchesResponse> branches) {
  if (SameMessage(branches, branches_)) return;
  branches_ = std::move(branches);
  Q_EMIT BranchesChanged();
}

void CreationModel::SetAgents(std::vector<v1::AgentInfo> agents) {
  // Compared position by position, so a different order counts as a change.
  bool same = agents.size() == agents_.size();
  for (size_t i = 0; same && i < agents.size(); ++i) {
    same = google::protobuf::util::MessageDifferencer::Equals(agents[i], agents_[i]);
  }
  if (same) return;
  agents_ = std::move(agents);
  Q_EMIT AgentsChanged();
}

void CreationModel::SetCreated(std::optional<v1::Workspace> created) {
  if (SameMessage(created, created_)) return;
  created_ = std::move(created);
  Q_EMIT CreatedChanged();
}

void CreationModel::SetError(std::optional<std::string> error) {
  SetText(error_, std::move(error), &CreationModel::ErrorChanged);
}

void CreationModel::SetRunning(std::optional<QFuture<Outcome>> running) {
  // Futures aren't compared, so only going from empty to empty is silent.
  if (!running && !running_) return;
  running_ = std::move(running);
  Q_EMIT RunningChanged();
}

// ---- Daemon operations ----

QFuture<void> CreationModel::Load(state::CreationCommands* commands) {
  SetFlag(loading_, true, &CreationModel::LoadingChanged);
  auto promise = NewVoidPromise();
  // All three are asked at once; their answers are taken in this order.
  state::Reply<std::string> slug = commands->SuggestSlug(project_.id());
  state::Reply<v1::ListBranchesResponse> branches = commands->ListBranches(project_.id());
  state::Reply<v1::ListAgentsResponse> agents = commands->ListAgents();
  // Shared by the three nested callbacks, which keep the first failure in their own order. If the
  // slug and the agents both fail, the slug's message is shown, and the branches are still filled
  // in.
  auto first_error = std::make_shared<std::optional<errs::Error>>();
  QPointer<CreationModel> self(this);
  OnReply(slug, [=](errs::Result<std::string> name) {
    if (!name.ok()) {
      *first_error = name.error();
    } else if (self && self->name_.empty() && !self->pull_request_) {
      // The conditions are checked when the answer arrives, so a name typed during loading is
      // kept. As a fill, the suggestion leaves name_edited_ unset and can still be replaced later.
      self->Fill([&] { self->SetName(*name); });
    }
    OnReply(branches, [=](errs::Result<v1::ListBranchesResponse> list) {
      if (!list.ok()) {
        if (!*first_error) *first_error = list.error();
      } else if (self) {
        self->SetBranches(*list);
      }
      OnReply(agents, [=](errs::Result<v1::ListAgentsResponse> answer) {
        if (!answer.ok()) {
          if (!*first_error) *first_error = answer.error();
        } else if (self) {
          self->SetAgents({answer->agents().begin(), answer->agents().end()});
        }
        if (self) {
          if (*first_error) self->SetError(Visible("Could not load the form: " + (*first_error)->message()));
          // Loading ends and the form counts as loaded even after a failure. The promise is
          // finished outside this block, so a caller isn't left waiting when the model is gone.
          self->SetFlag(self->loading_, false, &CreationModel::LoadingChanged);
          self->SetFlag(self->loaded_, true, &CreationModel::LoadedChanged);
        }
        promise->finish();
      });
    });
  });
  return promise->future();
}

QFuture<void> CreationModel::RefreshPreview(state::CreationCommands* commands) {
  if (created_) return QtFuture::makeReadyFuture();
  // The two numbers catch different things: the version reveals an edit made after sending, the
  // generation a second request for the same version or a return from the settings.
  const int64_t g = ++generation_;
  const int64_t v = form_version_;
  // An incomplete form is answered here without asking the daemon. Because the generation has
  // already been raised, an older reply still on its way can't bring back a preview.
  if (Missing()) {
    SetPreview(std::nullopt);
    SetText(preview_error_, std::nullopt, &CreationModel::PreviewErrorChanged);
    Put(answered_version_, int64_t(v), &CreationModel::AnsweredVersionChanged);
    queued_create_ = nullptr;
    return QtFuture::makeReadyFuture();
  }
  v1::PreviewWorkspaceRequest request = PreviewRequest();
  // Remembered from the request, because the branch in the reply is a suggestion only when the
  // request named none.
  const bool named_branch = !request.new_branch().empty() || !request.branch().empty();
  auto promise = NewVoidPromise();
  QPointer<CreationModel> self(this);
  OnReply(commands->PreviewWorkspace(std::move(request)),
          [self, g, v, named_branch, promise](errs::Result<v1::PreviewWorkspaceResponse> answer) {
            // Overtaken by a newer request or an edit: dropped whole.
            if (self && self->generation_ == g && self->form_version_ == v) {
              if (answer.ok()) {
                self->Previewed(*answer, v, named_branch);
              } else {
                // The version counts as answered but preview_version_ isn't moved, so CanCreate
                // stays false and RequestCreate doesn't queue for an answer that has already come.
                self->SetPreview(std::nullopt);
                self->SetText(self->preview_error_, Visible(answer.error().message()),
                              &CreationModel::PreviewErrorChanged);
                self->Put(self->answered_version_, int64_t(v), &CreationModel::AnsweredVersionChanged);
                self->queued_create_ = nullptr;
              }
            }
            promise->finish();
          });
  return promise->future();
}

void CreationModel::Previewed(const v1::PreviewWorkspaceResponse& r, int64_t v, bool named_branch) {
  SetPreview(r);
  // Stored before the queued create is looked at below, because CanCreate compares this version
  // with the form's.
  Put(preview_version_, int64_t(v), &CreationModel::PreviewVersionChanged);
  Put(answered_version_, int64_t(v), &CreationModel::AnsweredVersionChanged);
  SetText(preview_error_, std::nullopt, &CreationModel::PreviewErrorChanged);
  if (!named_branch) Put(suggested_branch_, r.branch(), &CreationModel::SuggestedBranchChanged);
  if (!agent_chosen_) {
    // Applied as a fill, so a later preview may still change the agent as long as the user hasn't
    // chosen one.
    Fill([&] { SetAgent(r.default_agent().empty() ? std::nullopt : std::optional(r.default_agent())); });
    agent_filled_ = true;
  }
  const bool follows = pull_request_ || mode_.kind == BranchMode::Kind::kExisting;
  if (name_from_branch_ && !name_edited_ && follows && !r.slug().empty() && name_ != r.slug()) {
    // The rename counts a new version, which the next refresh answers; a
    // queued create waits for that answer.
    std::function<void()> kept = std::move(queued_create_);
    // SetName reaches Edited, which drops the queued create, so it is set aside and put back
    // afterwards. If the preview answered version 4, the rename makes it 5, and CanCreate stays
    // false until 5 is answered. That answer doesn't rename again if its slug equals the new name.
    Fill([&] { SetName(r.slug()); });
    queued_create_ = std::move(kept);
    return;
  }
  // The preview's problems now explain what is wrong, so the older creation error makes way for
  // them.
  if (error_from_create_ && r.problems_size() > 0) {
    SetError(std::nullopt);
    error_from_create_ = false;
  }
  if (queued_create_) {
    // Moved out and cleared before the call, so it runs at most once. If the preview shows
    // problems the queued create is dropped and doesn't wait for another.
    std::function<void()> start = std::move(queued_create_);
    queued_create_ = nullptr;
    if (CanCreate()) start();
  }
}

// For failures found before anything is sent. The preview is still good, so its versions are left
// alone, unlike in CreateFailed. It also clears creating_ itself, because its callers resolve and
// return at once.
CreationModel::Outcome CreationModel::EarlyFailure(const std::string& message) {
  std::string text = Visible(message);
  SetError(text);
  SetFlag(creating_, false, &CreationModel::CreatingChanged);
  return Outcome::Failed(text);
}

CreationModel::Outcome CreationModel::CreateFailed(const std::string& message) {
  std::string text = Visible(message);
  // A refusal means the preview no longer tells the truth, so a new one is needed before CanCreate
  // can hold again. Marking the error as coming from creation lets the next edit clear it.
  Put(preview_version_, int64_t(-1), &CreationModel::PreviewVersionChanged);
  Put(answered_version_, int64_t(-1), &CreationModel::AnsweredVersionChanged);
  SetError(text);
  error_from_create_ = true;
  return Outcome::Failed(text);
}

QFuture<CreationModel::Outcome> CreationModel::Create(state::CreationCommands* commands) {
  SetTouched(true);
  SetFlag(creating_, true, &CreationModel::CreatingChanged);
  SetError(std::nullopt);
  OutcomePromise promise = NewPromise();
  QPointer<CreationModel> self(this);
  // Attachments must have settled before the request can list them. The form is read after this
  // wait, so the request reflects its state at that moment. Neither CanCreate nor a preview is
  // required here, which is what makes a quick create possible.
  OnFinished(attachments_->WaitUntilIdle(), [self, commands, promise] {
    if (!self) return;
    // A shell session sends no attachments, so a failed one matters only when an agent is set.
    if (self->agent_ && self->attachments_->BlocksStart()) {
      Resolve(promise, self->EarlyFailure("An attachment could not be added; remove it to continue"));
      return;
    }
    // The checkout already exists, so only a session is started in it and no workspace is created.
    if (self->destination_ == Where::kCheckout) {
      const v1::Workspace* checkout = self->CheckoutWorkspace();
      if (checkout == nullptr) {
        Resolve(promise, self->EarlyFailure("The project has no checkout workspace"));
        return;
      }
      self->StartCheckoutSession(*checkout, commands).then([self, promise](Outcome outcome) {
        if (self) self->SetFlag(self->creating_, false, &CreationModel::CreatingChanged);
        Resolve(promise, std::move(outcome));
      });
      return;
    }
    v1::CreateWorkspaceRequest request = self->Request();
    // Copied before the request is moved away. It is kept once the workspace exists, so that
    // RunSetupAgain asks for the same session even if the form has changed since.
    v1::StartSession start = request.start_session();
    OnReply(commands->CreateWorkspace(std::move(request)),
            [self, promise, start](errs::Result<v1::CreateWorkspaceResponse> answer) {
              if (!self) return;
              Outcome outcome;
              if (answer.ok()) {
                const v1::CreateWorkspaceResponse& r = *answer;
                self->sent_session_ = start;
                // Recorded before the status is examined, because a workspace whose setup failed
                // needs its id for another run of the setup.
                self->SetCreated(r.workspace());
                self->SetFlag(self->fetch_failed_, !r.fetch_error().empty(), &CreationModel::FetchFailedChanged);
                self->SetText(self->result_line_, ResultLine(r.base_commit(), r.fetch_error()),
                              &CreationModel::ResultLineChanged);
                outcome = self->Finished(r.workspace(), r.setup_output(), r.session_id(), r.session_error());
              } else {
                outcome = self->CreateFailed("Could not create the workspace: " + answer.error().message());
              }
              // Cleared before the promise is resolved, so whoever waits on it finds the form
              // idle.
              self->SetFlag(self->creating_, false, &CreationModel::CreatingChanged);
              Resolve(promise, std::move(outcome));
            });
  });
  return promise->future();
}

CreationModel::Outcome CreationModel::Finished(const v1::Workspace& workspace, const std::string& setup_output,
                                               const std::string& session_id, const std::string& session_error) {
  switch (workspace.status()) {
    case v1::WORKSPACE_STATUS_READY:
      SetText(setup_output_, std::nullopt, &CreationModel::SetupOutputChanged);
      // A session that failed to start doesn't undo the workspace: the outcome stays ready, and
      // the error is shown beside it.
      if (!session_error.empty()) {
        SetText(session_error_, Visible(session_error), &CreationModel::SessionErrorChanged);
        SetError(Visible("The workspace was created, but the session did not start: " + session_error));
      } else {
        SetText(session_error_, std::nullopt, &CreationModel::SessionErrorChanged);
      }
      return Outcome::Ready(workspace, session_id.empty() ? std::nullopt : std::optional(session_id));
    case v1::WORKSPACE_STATUS_FAILED: {
      // The line breaks are kept for display, and the outcome carries the same text as the form.
      // No error is set, since the output itself is the explanation.
      std::string output = vitrel::VisibleText::EscapeLines(setup_output);
      SetText(setup_output_, output, &CreationModel::SetupOutputChanged);
      return Outcome::SetupFailed(workspace, std::move(output));
    }
    // With any other status the workspace exists and stays in created_, yet the outcome is a
    // failure because it can't be used so far.
    default: {
      std::string text = Visible("The workspace was created but is not ready yet; start a session once it is");
      SetError(text);
      return Outcome::Failed(text);
    }
  }
}

QFuture<CreationModel::Outcome> CreationModel::StartCheckoutSession(const v1::Workspace& workspace,
                                                                    state::CreationCommands* commands) {
  OutcomePromise promise = NewPromise();
  QPointer<CreationModel> self(this);
  auto started = [self, promise, workspace](errs::Result<std::string> id) {
    if (!self) return;
    if (id.ok()) {
      Resolve(promise, Outcome::Ready(workspace, *id));
    } else {
      Resolve(promise, self->CreateFailed("Could not start the session: " + id.error().message()));
    }
  };
  // Without an agent a plain shell is opened, and the prompt and attachments stay behind in the
  // form.
  if (agent_) {
    v1::CreateSessionRequest request;
    request.set_workspace_id(workspace.id());
    request.set_role(v1::SESSION_ROLE_AGENT);
    request.set_agent_kind(*agent_);
    request.set_prompt(prompt_);
    request.set_cols(80);
    request.set_rows(24);
    request.set_start_on_attach(true);
    for (v1::PromptAttachment& a : attachments_->RequestValue()) *request.add_attachments() = std::move(a);
    OnReply(commands->CreateSession(std::move(request)), started);
  } else {
    OnReply(commands->CreateShell(workspace.id(), std::nullopt, std::nullopt, std::nullopt), started);
  }
  return promise->future();
}

QFuture<CreationModel::Outcome> CreationModel::RunSetupAgain(state::CreationCommands* commands) {
  // The setup can run again only for a workspace this form has created. The failure is returned as
  // a finished future, so callers handle it like any other outcome.
  if (!created_) {
    std::string text = Visible("No workspace to set up");
    SetError(text);
    return Ready(Outcome::Failed(text));
  }
  SetFlag(creating_, true, &CreationModel::CreatingChanged);
  SetError(std::nullopt);
  OutcomePromise promise = NewPromise();
  QPointer<CreationModel> self(this);
  OnReply(commands->RunSetup(created_->id(), sent_session_),
          [self, promise](errs::Result<v1::RunSetupResponse> answer) {
            if (!self) return;
            Outcome outcome;
            if (answer.ok()) {
              const v1::RunSetupResponse& r = *answer;
              self->SetCreated(r.workspace());
              self->SetFlag(self->fetch_failed_, false, &CreationModel::FetchFailedChanged);
              outcome = self->Finished(r.workspace(), r.setup_output(), r.session_id(), r.session_error());
            } else {
              // The preview versions are left alone here: with a workspace already created, the
              // form can't create another in any case.
              std::string text = Visible("Could not run setup: " + answer.error().message());
              self->SetError(text);
              outcome = Outcome::Failed(text);
            }
            self->SetFlag(self->creating_, false, &CreationModel::CreatingChanged);
            Resolve(promise, std::move(outcome));
          });
  return promise->future();
}

CreationModel::Submit CreationModel::RequestCreate(state::CreationCommands* commands) {
  if (!CanSubmit()) return Submit::kNothing;
  SetTouched(true);
  QPointer<CreationModel> self(this);
  // Holds commands as a plain pointer, so that object must outlive a create that waits in the
  // queue.
  auto start = [self, commands] {
    if (self) self->Run([self, commands] { return self->Create(commands); });
  };
  if (CanCreate()) {
    start();
    return Submit::kStarted;
  }
  // Queues only while the current version has no answer. With form version 7 and answer 6 the
  // create waits; with both at 7 the answer already ruled it out, so nothing happens. A later
  // RefreshPreview has to bring the answer that starts it.
  if (!Missing() && answered_version_ != form_version_) {
    queued_create_ = start;
    return Submit::kQueued;
  }
  return Submit::kNothing;
}

void CreationModel::DropQueuedCreate() { queued_create_ = nullptr; }

QFuture<CreationModel::Outcome> CreationModel::Run(std::function<QFuture<Outcome>()> body) {
  // A second call while a task runs gets the same future, and its body isn't called.
  if (running_) return *running_;
  OutcomePromise promise = NewPromise();
  QFuture<Outcome> task = promise->future();
  // Stored before the body starts: a body that ends at once still finds
  // its own task to clear.
  const uint64_t number = ++running_number_;
  SetRunning(task);
  QPointer<CreationModel> self(this);
  auto finished = [self, number] {
    // The number keeps a task that ends late from clearing a newer one.
    if (self && self->running_ && self->running_number_ == number) self->SetRunning(std::nullopt);
  };
  body()
      .then([finished, promise](Outcome outcome) {
        // The task is cleared before its outcome is passed on, so a waiter may start the next one
        // straight away. A cancelled body clears it too, through onCanceled.
        finished();
        Resolve(promise, std::move(outcome));
      })
      .onCanceled(finished);
  return task;
}

int CreationModel::TakeOver() {
  // The number grows with each call, so a handle returned earlier no longer equals the current
  // one.
  ++handle_;
  Q_EMIT HandleChanged();
  return handle_;
}

// ---- Derived values ----

std::optional<std::string> CreationModel::BranchMissing() const {
  if (destination_ == Where::kWorktree && mode_.kind == BranchMode::Kind::kExisting && mode_.ref.empty()) {
    return "Pick a branch";
  }
  return std::nullopt;
}

std::optional<std::string> CreationModel::Missing() const {
  // A checkout needs neither a name nor a branch. Otherwise the name is asked for before the
  // branch, so the form shows one request at a time.
  if (destination_ == Where::kCheckout) return std::nullopt;
  if (name_.empty() && !allows_empty_name_ && !pull_request_) return "Enter a name";
  return BranchMissing();
}

std::vector<v1::WorkspaceProblem> CreationModel::Problems(const std::string& field) const {
  std::vector<v1::WorkspaceProblem> out;
  if (!preview_) return out;
  // Until the user has touched the form, only problems with the base and the location are shown.
  // The others are held back from display, but CanCreate counts them all the same.
  if (!touched_ && field != "base" && field != "location") return out;
  for (const v1::WorkspaceProblem& p : preview_->problems()) {
    if (p.field() == field) out.push_back(p);
  }
  return out;
}

std::optional<CreationModel::ProblemAction> CreationModel::Action(const v1::WorkspaceProblem& problem) {
  const std::string& code = problem.code();
  if (code == "BRANCH_EXISTS") return ProblemAction{ProblemAction::Kind::kUseExistingBranch, {}};
  if (code == "BRANCH_IN_USE" || code == "NAME_TAKEN") {
    // An action that needs a target is offered only when the daemon names one. Unknown codes get
    // no action, and their problem is still shown as text.
    if (problem.workspace_id().empty()) return std::nullopt;
    return ProblemAction{ProblemAction::Kind::kOpen, problem.workspace_id()};
  }
  if (code == "BASE_NOT_FOUND") {
    if (problem.suggestion().empty()) return std::nullopt;
    return ProblemAction{ProblemAction::Kind::kUseBase, problem.suggestion()};
  }
  return std::nullopt;
}

bool CreationModel::NeedsInstruction() const {
  // The prompt filled in from the pull request isn't enough by itself. Outer white space is
  // ignored, so "Review this" and " Review this\n" count as equal and still block the form.
  return pull_request_ && agent_ && Trimmed(prompt_) == Trimmed(review_prompt_);
}

std::optional<std::string> CreationModel::AttachmentProblem() const {
  if (agent_ && attachments_->BlocksStart()) return "Remove the attachment that could not be added";
  return std::nullopt;
}

bool CreationModel::CanSubmit() const {
  // Asks for no preview, so it can hold while CanCreate doesn't. That gap is the case in which
  // RequestCreate may queue.
  return !Missing() && !NeedsInstruction() && !AttachmentProblem() && !creating_ && !created_ && !running_;
}

bool CreationModel::CanCreate() const {
  return preview_ && preview_version_ == form_version_ && preview_->problems_size() == 0 && !NeedsInstruction() &&
         !AttachmentProblem() && !creating_ && !created_;
}

bool CreationModel::PromptTypedIn() const {
  if (!agent_) return false;
  for (const v1::AgentInfo& a : agents_) {
    if (a.name() == *agent_) return !a.prompt_on_argv();
  }
  // An agent missing from the list, for instance because the list hasn't loaded, is treated as
  // taking its prompt on the command line.
  return false;
}

const v1::Workspace* CreationModel::CheckoutWorkspace() const {
  for (const v1::Workspace& w : workspaces_) {
    // Points into workspaces_, so it is valid only as long as that list is unchanged. Callers must
    // handle null.
    if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT) return &w;
  }
  return nullptr;
}

std::optional<std::string> CreationModel::WorkspaceName(const std::string& id) const {
  for (const v1::Workspace& w : workspaces_) {
    if (w.id() != id) continue;
    if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT) return "the project checkout";
    return w.title().empty() ? w.name() : w.title();
  }
  return std::nullopt;
}

std::optional<std::string> CreationModel::PullRequestBranchNote() const {
  // An empty branch in the preview gives no note. For pull request 12 in the pull request mode the
  // note reads "fetched from pull/12, push disabled".
  if (!pull_request_ || !preview_ || preview_->branch().empty()) return std::nullopt;
  switch (preview_->branch_mode()) {
    case v1::BRANCH_MODE_EXISTING:
      return "existing local branch, brought up to date from origin";
    case v1::BRANCH_MODE_TRACK:
      return "tracks origin/" + Visible(preview_->branch());
    case v1::BRANCH_MODE_PULL_REQUEST:
      return "fetched from pull/" + std::to_string(*pull_request_) + ", push disabled";
    default:
      return std::nullopt;
  }
}

v1::StartSession CreationModel::StartSession() const {
  v1::StartSession start;
  if (!agent_) {
    // A shell gets its role and nothing else, even if a prompt has been typed.
    start.set_role(v1::SESSION_ROLE_SHELL);
    return start;
  }
  start.set_role(v1::SESSION_ROLE_AGENT);
  start.set_agent_kind(*agent_);
  start.set_prompt(prompt_);
  for (v1::PromptAttachment& a : attachments_->RequestValue()) *start.add_attachments() = std::move(a);
  return start;
}

v1::PreviewWorkspaceRequest CreationModel::PreviewRequest() const {
  v1::PreviewWorkspaceRequest request;
  request.set_project_id(project_.id());
  request.set_name(name_);
  request.set_checkout(destination_ == Where::kCheckout);
  if (pull_request_) {
    request.set_pull_request(*pull_request_);
  } else if (mode_.kind == BranchMode::Kind::kExisting) {
    // An existing branch is sent by its local name, so "origin/main" becomes "main". A base keeps
    // its full ref below, because there the remote branch and the local one are different starting
    // points.
    request.set_branch(WithoutOrigin(mode_.ref));
  } else {
    request.set_base(mode_.ref);
    request.set_new_branch(new_branch_);
  }
  return request;
}

v1::CreateWorkspaceRequest CreationModel::Request() const {
  v1::CreateWorkspaceRequest request;
  request.set_project_id(project_.id());
  request.set_name(name_);
  *request.mutable_start_session() = StartSession();
  // A pull request takes the place of branch, base and fetch choice, so none of them is sent with
  // it.
  if (pull_request_) {
    request.set_pull_request(*pull_request_);
    return request;
  }
  if (mode_.kind == BranchMode::Kind::kExisting) {
    request.set_branch(WithoutOrigin(mode_.ref));
  } else {
    request.set_base(mode_.ref);
    request.set_new_branch(new_branch_);
  }
  // No override leaves the decision to the daemon. An explicit true or false becomes always or
  // never.
  if (!fetch_override_) {
    request.set_fetch_mode(v1::FETCH_MODE_AUTO);
  } else {
    request.set_fetch_mode(*fetch_override_ ? v1::FETCH_MODE_ALWAYS : v1::FETCH_MODE_NEVER);
  }
  return request;
}

std::optional<std::string> CreationModel::ResultLine(const std::string& commit, const std::string& fetch_error) {
  std::string line;
  // The commit is cut to seven characters: "0123456789" shows as "Created at 0123456".
  if (!commit.empty()) line = "Created at " + Visible(QString::fromStdString(commit).left(7).toStdString());
  if (!fetch_error.empty()) {
    size_t begin = fetch_error.find_first_not_of('\n');
    size_t end = fetch_error.find_last_not_of('\n');
    // Only outer line breaks are removed: in "\nno route\n" begin is 1 and end is 8, so eight
    // characters remain. A text made of line breaks alone has no begin and becomes empty, which
    // avoids calling substr with an invalid position.
    std::string trimmed = begin == std::string::npos ? "" : fetch_error.substr(begin, end - begin + 1);
    if (!line.empty()) line += " \u00b7 ";
    line += "fetch failed: " + vitrel::VisibleText::EscapeLines(trimmed);
  }
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace corvane::sheets
