/*
 * Holds the state behind a form that starts one agent session and runs its two asynchronous steps.
 * Load fills the agent list and may pick the default agent; Create waits for the attachments to
 * settle, then sends one request built from the chosen agent, the prompt and the attachments. Both
 * callbacks reach the model through a QPointer, since it may be destroyed before an answer comes.
 * Validation is worked out afresh on each call; Create does not consult it and itself checks only
 * for an agent and for blocking attachments.
 */
#include "app/Corvane/Sheets/session_creation_model.h"

#include <google/protobuf/util/message_differencer.h>

#include <QPointer>
#include <QPromise>

#include "app/Corvane/State/reply.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

namespace v1 = corvane::v1;
using state::OnFinished;
using state::OnReply;

SessionCreationModel::SessionCreationModel(v1::Workspace workspace, bool offers_new_workspace,
                                           std::shared_ptr<AttachmentSource> attachments, Live live, QObject* parent)
    : QObject(parent),
      workspace_(std::move(workspace)),
      offers_new_workspace_(offers_new_workspace),
      attachments_(std::move(attachments)),
      live_(std::move(live)) {}

void SessionCreationModel::SetDestination(Destination destination) {
  if (destination == destination_) return;
  destination_ = destination;
  Q_EMIT DestinationChanged();
}

// The name is not checked against the listed agents, so a choice made before the list arrives is
// accepted; nullopt clears the choice.
void SessionCreationModel::SetAgent(std::optional<std::string> agent) {
  if (agent == agent_) return;
  agent_ = std::move(agent);
  Q_EMIT AgentChanged();
}

void SessionCreationModel::SetPrompt(std::string prompt) {
  if (prompt == prompt_) return;
  prompt_ = std::move(prompt);
  Q_EMIT PromptChanged();
}

void SessionCreationModel::SetLoaded(bool loaded) {
  if (loaded == loaded_) return;
  loaded_ = loaded;
  Q_EMIT LoadedChanged();
}

void SessionCreationModel::SetCreating(bool creating) {
  if (creating == creating_) return;
  creating_ = creating;
  Q_EMIT CreatingChanged();
}

void SessionCreationModel::SetError(std::optional<std::string> error) {
  if (error == error_) return;
  error_ = std::move(error);
  Q_EMIT ErrorChanged();
}

// The comparison is exact and case-sensitive: a default of "Claude" with only "claude" listed
// gives nullopt.
std::optional<std::string> SessionCreationModel::DefaultAgent(const v1::ListAgentsResponse& response) {
  for (const v1::AgentInfo& a : response.agents()) {
    if (a.name() == response.default_agent()) return response.default_agent();
  }
  return std::nullopt;
}

QFuture<void> SessionCreationModel::Load(state::CreationCommands* commands) {
  // QPromise cannot be copied; the shared pointer keeps it alive in the callback after this
  // function has returned its future.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QPointer<SessionCreationModel> self(this);
  OnReply(commands->ListAgents(), [self, promise](errs::Result<v1::ListAgentsResponse> answer) {
    if (self) {
      if (answer.ok()) {
        std::vector<v1::AgentInfo> agents(answer->agents().begin(), answer->agents().end());
        // Sizes are compared first, so the index stays within both lists. Order counts: the same
        // agents in another order are a change.
        bool same = agents.size() == self->agents_.size();
        for (size_t i = 0; same && i < agents.size(); ++i) {
          same = google::protobuf::util::MessageDifferencer::Equals(agents[i], self->agents_[i]);
        }
        if (!same) {
          self->agents_ = std::move(agents);
          Q_EMIT self->AgentsChanged();
        }
        // An agent chosen while the list was loading stays.
        if (!self->agent_) self->SetAgent(DefaultAgent(*answer));
      } else {
        self->SetError(vitrel::VisibleText::Escape("Could not list the agents: " + answer.error().message()));
      }
      // Set after the list, the agent and the error, so a listener to LoadedChanged finds them
      // settled.
      self->SetLoaded(true);
    }
    // Outside the check on self, so the future finishes even when the model is gone.
    promise->finish();
  });
  return promise->future();
}

QFuture<std::optional<std::string>> SessionCreationModel::Create(state::CreationCommands* commands) {
  auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
  promise->start();
  // The result must be added before finish(), as a finished promise takes no more results.
  auto resolve = [promise](std::optional<std::string> id) {
    promise->addResult(std::move(id));
    promise->finish();
  };
  // Copied now, so a later SetAgent does not alter this request. The prompt and attachments are
  // read after the wait, so edits made until then are included.
  const std::optional<std::string> agent = agent_;
  // Returns a finished future before touching creating or error, so an earlier loading error stays
  // visible.
  if (!agent) {
    resolve(std::nullopt);
    return promise->future();
  }
  SetCreating(true);
  SetError(std::nullopt);
  QPointer<SessionCreationModel> self(this);
  OnFinished(attachments_->WaitUntilIdle(), [self, commands, agent, resolve] {
    // Nothing resolves here: once the callbacks are dropped, QPromise cancels the unfinished
    // future, which ends without a result rather than with nullopt.
    if (!self) return;
    // Asked only after the wait, because an attachment may fail during it. The state is settled
    // before resolve, since that can run the caller's continuation.
    if (self->attachments_->BlocksStart()) {
      self->SetError(vitrel::VisibleText::Escape("An attachment could not be added; remove it to continue"));
      self->SetCreating(false);
      resolve(std::nullopt);
      return;
    }
    v1::CreateSessionRequest request;
    request.set_workspace_id(self->workspace_.id());
    request.set_role(v1::SESSION_ROLE_AGENT);
    request.set_agent_kind(*agent);
    request.set_cols(80);
    request.set_rows(24);
    request.set_prompt(self->prompt_);
    request.set_start_on_attach(true);
    for (v1::PromptAttachment& a : self->attachments_->RequestValue()) *request.add_attachments() = std::move(a);
    OnReply(commands->CreateSession(std::move(request)), [self, resolve](errs::Result<std::string> id) {
      // Checked again, as the model may have gone between sending the request and its answer.
      if (!self) return;
      if (!id.ok()) {
        self->SetError(vitrel::VisibleText::Escape("Could not start the agent: " + id.error().message()));
      }
      self->SetCreating(false);
      resolve(id.ok() ? std::optional(*id) : std::nullopt);
    });
  });
  return promise->future();
}

// A nullopt from live_ is passed on, not replaced by workspace_; otherwise Validation could not
// report a workspace that is gone.
std::optional<v1::Workspace> SessionCreationModel::LiveWorkspace() const {
  if (live_) return live_();
  return workspace_;
}

std::optional<std::string> SessionCreationModel::Validation() const {
  std::optional<v1::Workspace> current = LiveWorkspace();
  if (!current) return "The workspace is gone";
  if (current->status() != v1::WORKSPACE_STATUS_READY) return "The workspace is not ready";
  // A chosen agent is enough even when agents_ is empty, so a failed listing does not block an
  // agent set by hand.
  if (agent_) {
    if (attachments_->BlocksStart()) return "Remove the attachment that could not be added";
    return std::nullopt;
  }
  return agents_.empty() ? "No agents are configured" : "Pick an agent";
}

// An agent that is not listed gives false: with "mine" chosen and only "claude" listed, nothing is
// known about how it takes its prompt.
bool SessionCreationModel::PromptTypedIn() const {
  if (!agent_) return false;
  for (const v1::AgentInfo& a : agents_) {
    if (a.name() == *agent_) return !a.prompt_on_argv();
  }
  return false;
}

}  // namespace corvane::sheets
