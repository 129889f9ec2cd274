// SessionCreationModel: the model of the new agent session sheet. It starts
// one agent session in an existing workspace: it holds the workspace, the
// chosen agent, the prompt and its attachments, lists the configured agents,
// says why the form cannot start yet, and sends CreateSession.
//
//   SessionCreationModel model(workspace, true, attachments, [&] { return state.Workspace(id); });
//   model.Load(&commands);
//   if (!model.Validation()) model.Create(&commands).then([](std::optional<std::string> session) { ... });
//
// It creates no workspace: when the user asks for a new one instead, the
// sheet hands agent, prompt and attachments to CreationModel::Carry; the
// model only records the choice in destination. Setters notify only on a
// real change; error texts are made visible (VisibleText) as a whole.
//
// Main thread only. The commands given to an operation must outlive it.
#ifndef CORVANE_SHEETS_SESSION_CREATION_MODEL_H_
#define CORVANE_SHEETS_SESSION_CREATION_MODEL_H_

#include <QFuture>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sheets/attachment_source.h"
#include "app/Corvane/State/creation_commands.h"
#include "corvane/v1/system.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::sheets {

class SessionCreationModel : public QObject {
  Q_OBJECT

 public:
  enum class Destination { kThisWorkspace, kNewWorkspace };
  // The workspace as the mirror holds it now; none once it is gone.
  using Live = std::function<std::optional<corvane::v1::Workspace>()>;

  // attachments must not be null; live may be null (the stored workspace
  // is used then).
  SessionCreationModel(corvane::v1::Workspace workspace, bool offers_new_workspace,
                       std::shared_ptr<AttachmentSource> attachments, Live live, QObject* parent = nullptr);

  const corvane::v1::Workspace& workspace() const { return workspace_; }
  // The sheet offers a new workspace as destination (a git project).
  bool offers_new_workspace() const { return offers_new_workspace_; }
  const std::shared_ptr<AttachmentSource>& attachments() const { return attachments_; }
  // The workspace as live reports it now (none once gone), else the stored one.
  std::optional<corvane::v1::Workspace> LiveWorkspace() const;

  Destination destination() const { return destination_; }
  const std::optional<std::string>& agent() const { return agent_; }
  const std::string& prompt() const { return prompt_; }
  const std::vector<corvane::v1::AgentInfo>& agents() const { return agents_; }
  // The agent list has been asked for, successfully or not.
  bool loaded() const { return loaded_; }
  bool creating() const { return creating_; }
  const std::optional<std::string>& error() const { return error_; }

  void SetDestination(Destination destination);
  void SetAgent(std::optional<std::string> agent);
  void SetPrompt(std::string prompt);

  // Lists the agents; picks the default one unless an agent is chosen by
  // then. "Could not list the agents: ..." on failure.
  QFuture<void> Load(state::CreationCommands* commands);
  // Starts the agent (80x24, started when a terminal attaches, the prompt
  // as typed, the attachments, no placement) and resolves with its id; none
  // without an agent, or on failure with error set ("An attachment could
  // not be added; remove it to continue", "Could not start the agent: ...").
  QFuture<std::optional<std::string>> Create(state::CreationCommands* commands);

  // Why the form cannot start, in this order: "The workspace is gone", "The
  // workspace is not ready", then with an agent "Remove the attachment that
  // could not be added", without one "No agents are configured" or "Pick an
  // agent"; none when it can.
  std::optional<std::string> Validation() const;
  // The chosen, listed agent takes its prompt typed into its terminal.
  bool PromptTypedIn() const;
  // The response's default agent when it is listed by that exact name.
  static std::optional<std::string> DefaultAgent(const corvane::v1::ListAgentsResponse& response);

 Q_SIGNALS:
  void DestinationChanged();
  void AgentChanged();
  void PromptChanged();
  void AgentsChanged();
  void LoadedChanged();
  void CreatingChanged();
  void ErrorChanged();

 private:
  void SetLoaded(bool loaded);
  void SetCreating(bool creating);
  void SetError(std::optional<std::string> error);

  corvane::v1::Workspace workspace_;
  bool offers_new_workspace_;
  std::shared_ptr<AttachmentSource> attachments_;
  Live live_;
  Destination destination_ = Destination::kThisWorkspace;
  std::optional<std::string> agent_;
  std::string prompt_;
  std::vector<corvane::v1::AgentInfo> agents_;
  bool loaded_ = false;
  bool creating_ = false;
  std::optional<std::string> error_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_SESSION_CREATION_MODEL_H_
