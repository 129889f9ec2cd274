// DaemonCommands: the one way the application asks orvikd to do something.
//
// One member per remote call, each exactly one unary call with empty
// metadata and gRPC's default options, a time-out only where noted. Each
// call asks the connection function anew for the live connection (the event
// stream's) and keeps nothing: no cache, no queue, no retry. The reply is a
// future resolved on the main thread; a failure is an errs::Error carrying
// a DaemonError (by status code: UNIMPLEMENTED too_old, FAILED_PRECONDITION
// refused, INVALID_ARGUMENT invalid, any other failed), or the connection
// function's own error (not_connected). What a call changes reaches the
// application through the event stream, never from here.
//
//   DaemonCommands commands([&stream]() -> errs::Result<std::shared_ptr<DaemonConnection>> {
//     if (auto conn = stream.LiveConnection()) return conn;
//     return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
//   });
//   commands.Close(session_id).then(this, [](errs::Error err) { ... });
//
// A small value, freely copied; copies share the connection function. Call
// from the main thread.
#ifndef CORVANE_STATE_DAEMON_COMMANDS_H_
#define CORVANE_STATE_DAEMON_COMMANDS_H_

#include <functional>
#include <memory>

#include "app/Corvane/State/cleanup_commands.h"
#include "app/Corvane/State/creation_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/forge_commands.h"
#include "app/Corvane/State/pane_drop_commands.h"
#include "app/Corvane/State/prices_commands.h"
#include "app/Corvane/State/project_settings_commands.h"
#include "app/Corvane/State/usage_commands.h"
#include "app/OrvikClient/Sources/daemon_connection.h"
#include "corvane/v1/notification.pb.h"

namespace corvane::state {

class DaemonCommands : public PaneDropCommands,
                       public CreationCommands,
                       public CleanupCommands,
                       public ProjectSettingsCommands,
                       public PricesCommands,
                       public UsageCommands,
                       public ForgeCommands {
 public:
  using Connection = std::function<errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>>()>;

  explicit DaemonCommands(Connection connection) : connection_(std::move(connection)) {}

  // Sessions.
  // How many sessions the daemon restored.
  Reply<int> RestoreAll();
  Done Restore(const std::string& session);
  // workspace_id, SESSION_ROLE_SHELL, the grid or 80x24, start_on_attach,
  // and placement and cwd_from_session only when given.
  Reply<std::string> CreateShell(const std::string& workspace, std::optional<corvane::v1::LayoutPlacement> placement,
                                 std::optional<PaneGrid> grid, std::optional<std::string> cwd_from) override;
  Reply<std::string> CreateSession(corvane::v1::CreateSessionRequest request) override;
  Done Close(const std::string& session);
  Done Kill(const std::string& session, bool close_after);
  // The session's foreground process, none when the reply has none. 1 s.
  Reply<std::optional<corvane::v1::SessionForeground>> Foreground(const std::string& session);
  Reply<std::string> PutAttachment(const std::string& session, const std::string& name, const std::string& data,
                                   bool paste) override;
  Done Paste(const std::string& session, const std::string& text) override;
  // 30 s.
  Reply<StagedAttachment> StageAttachment(const std::string& name, const std::string& data) override;
  // An empty id when none; client name "app". 2 s.
  Done SetViewed(std::optional<std::string> session);

  // Workspaces and layouts.
  Done Edit(const std::string& workspace, corvane::v1::LayoutEdit edit);
  Done Update(const std::string& workspace, std::optional<bool> pinned, std::optional<bool> archived,
              std::optional<std::string> title) override;
  Reply<bool> Remove(const std::string& workspace, bool force) override;
  // 10 s.
  Reply<corvane::v1::PreviewWorkspaceResponse> PreviewWorkspace(corvane::v1::PreviewWorkspaceRequest request) override;
  // 900 s.
  Reply<corvane::v1::CreateWorkspaceResponse> CreateWorkspace(corvane::v1::CreateWorkspaceRequest request) override;
  // 900 s.
  Reply<corvane::v1::RunSetupResponse> RunSetup(const std::string& workspace,
                                                std::optional<corvane::v1::StartSession> start_session) override;
  Reply<std::string> SuggestSlug(const std::string& project) override;
  // 180 s.
  Reply<corvane::v1::CheckOutPullRequestResponse> CheckOutPullRequest(const std::string& project, uint64_t number);

  // Projects.
  Reply<corvane::v1::ListBranchesResponse> ListBranches(const std::string& project) override;
  Reply<corvane::v1::Project> GetProject(const std::string& id) override;
  Reply<corvane::v1::Project> UpdateProject(corvane::v1::UpdateProjectRequest request) override;
  Reply<corvane::v1::Project> ApproveScripts(const std::string& project, const std::string& setup_sha256,
                                             const std::string& teardown_sha256) override;
  // With an empty name.
  Reply<corvane::v1::Project> AddProject(const std::string& path);
  Done MoveProject(const std::string& id, const std::string& before);
  Done RemoveProject(const std::string& id);

  // The daemon itself.
  Reply<corvane::v1::CheckPrivacyResponse> CheckPrivacy();
  // Never resets to the default.
  Reply<corvane::v1::Setting> UpdateSetting(const std::string& key, const std::string& value);
  Reply<corvane::v1::ListAgentsResponse> ListAgents() override;
  Reply<corvane::v1::StatusResponse> Status();

  // Usage and prices.
  Reply<corvane::v1::PriceStatus> GetPrices() override;
  Reply<corvane::v1::PriceStatus> UpdatePrices() override;
  Reply<corvane::v1::UsageReport> GetUsage(const std::string& period, const std::string& project_id) override;

  // Forge hosts: 5 s; pull-request data: 60 s.
  Reply<corvane::v1::ForgeHost> SetForgeHost(corvane::v1::SetForgeHostRequest request) override;
  Done SetForgeTokens(const std::string& host, const std::vector<corvane::v1::ForgeToken>& tokens) override;
  Done RemoveForgeHost(const std::string& host) override;
  Done RefreshChangeRequests(std::optional<std::string> workspace, std::optional<std::string> project) override;
  Reply<corvane::v1::ListCleanupCandidatesResponse> ListCleanupCandidates(std::optional<std::string> project,
                                                                          bool refresh) override;
  Reply<corvane::v1::ListPullRequestsResponse> ListPullRequests(const std::string& project, bool refresh) override;

  // Notifications.
  Done MarkRead(const std::vector<std::string>& ids);

 private:
  Connection connection_;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_DAEMON_COMMANDS_H_
