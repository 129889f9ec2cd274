// RecordingCommands: the seven command interfaces for tests of the models
// that use them. Every call is recorded with its arguments and left
// pending; the test answers each one by hand, in any order.
//
//   RecordingCommands fake;
//   auto slug = fake.SuggestSlug("p1");
//   QCOMPARE(fake.calls()[0].name, "SuggestSlug");
//   fake.Answer(0, std::string("quick-fox"));   // or fake.Fail(0, err)
#ifndef CORVANE_STATE_RECORDING_COMMANDS_H_
#define CORVANE_STATE_RECORDING_COMMANDS_H_

#include <QPromise>
#include <any>
#include <functional>
#include <memory>

#include "app/Corvane/State/cleanup_commands.h"
#include "app/Corvane/State/creation_commands.h"
#include "app/Corvane/State/forge_commands.h"
#include "app/Corvane/State/pane_drop_commands.h"
#include "app/Corvane/State/prices_commands.h"
#include "app/Corvane/State/project_settings_commands.h"
#include "app/Corvane/State/usage_commands.h"
#include "corvane/v1/layout.pb.h"
#include "corvane/v1/system.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {

class RecordingCommands : public PaneDropCommands,
                          public CreationCommands,
                          public CleanupCommands,
                          public ProjectSettingsCommands,
                          public PricesCommands,
                          public UsageCommands,
                          public ForgeCommands {
 public:
  struct Call {
    std::string name;                // the member, "SuggestSlug"
    std::vector<std::string> args;   // its arguments as texts ("<none>" when absent)
    std::any request;                // the request message, for members that take one
  };

  const std::vector<Call>& calls() const { return calls_; }
  // Each call as one list: its name, then its arguments.
  std::vector<std::vector<std::string>> CallLines() const;

  // Resolves call index with a value of the member's result type (nothing
  // for the members that return nothing). False when the call is already
  // answered or the value has the wrong type.
  bool Answer(size_t index, std::any value = {});
  // Resolves call index with an error.
  bool Fail(size_t index, errs::Error error);

  Reply<std::string> PutAttachment(const std::string& session, const std::string& name, const std::string& data,
                                   bool paste) override;
  Done Paste(const std::string& session, const std::string& text) override;
  // As DaemonCommands::SetViewed, for the viewed tracker's send function.
  Done SetViewed(std::optional<std::string> session);
  Reply<corvane::v1::ListAgentsResponse> ListAgents() override;
  Reply<corvane::v1::ListBranchesResponse> ListBranches(const std::string& project) override;
  Reply<std::string> SuggestSlug(const std::string& project) override;
  Reply<corvane::v1::PreviewWorkspaceResponse> PreviewWorkspace(corvane::v1::PreviewWorkspaceRequest request) override;
  Reply<corvane::v1::CreateWorkspaceResponse> CreateWorkspace(corvane::v1::CreateWorkspaceRequest request) override;
  Reply<corvane::v1::RunSetupResponse> RunSetup(const std::string& workspace,
                                                std::optional<corvane::v1::StartSession> start_session) override;
  Reply<std::string> CreateShell(const std::string& workspace, std::optional<corvane::v1::LayoutPlacement> placement,
                                 std::optional<PaneGrid> grid, std::optional<std::string> cwd_from) override;
  Reply<std::string> CreateSession(corvane::v1::CreateSessionRequest request) override;
  Reply<StagedAttachment> StageAttachment(const std::string& name, const std::string& data) override;
  Reply<bool> Remove(const std::string& workspace, bool force) override;
  Done Update(const std::string& workspace, std::optional<bool> pinned, std::optional<bool> archived,
              std::optional<std::string> title) override;
  Reply<corvane::v1::Project> GetProject(const std::string& id) override;
  Reply<corvane::v1::Project> UpdateProject(corvane::v1::UpdateProjectRequest request) override;
  Reply<corvane::v1::Project> ApproveScripts(const std::string& project, const std::string& setup_sha256,
                                             const std::string& teardown_sha256) override;
  Reply<corvane::v1::PriceStatus> GetPrices() override;
  Reply<corvane::v1::PriceStatus> UpdatePrices() override;
  Reply<corvane::v1::UsageReport> GetUsage(const std::string& period, const std::string& project_id) override;
  Reply<corvane::v1::ForgeHost> SetForgeHost(corvane::v1::SetForgeHostRequest request) override;
  Done SetForgeTokens(const std::string& host, const std::vector<corvane::v1::ForgeToken>& tokens) override;
  Done RemoveForgeHost(const std::string& host) override;
  Done RefreshChangeRequests(std::optional<std::string> workspace, std::optional<std::string> project) override;
  Reply<corvane::v1::ListCleanupCandidatesResponse> ListCleanupCandidates(std::optional<std::string> project,
                                                                          bool refresh) override;
  Reply<corvane::v1::ListPullRequestsResponse> ListPullRequests(const std::string& project, bool refresh) override;
  // DaemonCommands' member of the same name, for models that take it as a
  // function.
  Reply<corvane::v1::Setting> UpdateSetting(const std::string& key, const std::string& value);
  // DaemonCommands' members for closing tabs; Edit records the edit as its
  // request.
  Done Close(const std::string& session);
  Done Kill(const std::string& session, bool close_after);
  Reply<std::optional<corvane::v1::SessionForeground>> Foreground(const std::string& session);
  Done Edit(const std::string& workspace, corvane::v1::LayoutEdit edit);
  Done Restore(const std::string& session);

 private:
  struct Pending {
    std::function<bool(std::any)> answer;
    std::function<void(errs::Error)> fail;
    bool done = false;
  };
  template <typename T>
  Reply<T> Record(std::string name, std::vector<std::string> args, std::any request = {});
  Done RecordDone(std::string name, std::vector<std::string> args, std::any request = {});

  std::vector<Call> calls_;
  std::vector<Pending> pending_;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_RECORDING_COMMANDS_H_
