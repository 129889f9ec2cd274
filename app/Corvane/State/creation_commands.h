// CreationCommands: what the new-workspace and new-session sheets ask of the
// daemon. DaemonCommands is the real one.
#ifndef CORVANE_STATE_CREATION_COMMANDS_H_
#define CORVANE_STATE_CREATION_COMMANDS_H_

#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/pane_grid.h"
#include "app/Corvane/State/reply.h"
#include "corvane/v1/forge.pb.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/system.pb.h"
#include "corvane/v1/usage.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {

// StageAttachment's answer. DaemonCommands fills it by position, id first and path second; both
// are strings, so swapping the fields would still compile and mix them up.
struct StagedAttachment {
  std::string id;
  std::string path;
};

// Pure virtual apart from the destructor, so a caller can be given another implementation than
// DaemonCommands. A failure comes back through the Reply, in place of the value.
class CreationCommands {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to this interface.
  virtual ~CreationCommands() = default;
  virtual Reply<corvane::v1::ListAgentsResponse> ListAgents() = 0;
  virtual Reply<corvane::v1::ListBranchesResponse> ListBranches(const std::string& project) = 0;
  virtual Reply<std::string> SuggestSlug(const std::string& project) = 0;
  // The request is taken by value, so a caller done with it can move it in.
  virtual Reply<corvane::v1::PreviewWorkspaceResponse> PreviewWorkspace(corvane::v1::PreviewWorkspaceRequest request) = 0;
  virtual Reply<corvane::v1::CreateWorkspaceResponse> CreateWorkspace(corvane::v1::CreateWorkspaceRequest request) = 0;
  // An absent start_session is left out of the request altogether.
  virtual Reply<corvane::v1::RunSetupResponse> RunSetup(const std::string& workspace,
                                                        std::optional<corvane::v1::StartSession> start_session) = 0;
  // The new session's id.
  virtual Reply<std::string> CreateShell(const std::string& workspace,
                                         std::optional<corvane::v1::LayoutPlacement> placement,
                                         std::optional<PaneGrid> grid, std::optional<std::string> cwd_from) = 0;
  // The new session's id, as with CreateShell, but the caller builds the whole request.
  virtual Reply<std::string> CreateSession(corvane::v1::CreateSessionRequest request) = 0;
  virtual Reply<StagedAttachment> StageAttachment(const std::string& name, const std::string& data) = 0;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_CREATION_COMMANDS_H_
