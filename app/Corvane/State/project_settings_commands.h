// ProjectSettingsCommands: what the project settings sheet asks of the daemon.
// DaemonCommands is the real one.
#ifndef CORVANE_STATE_PROJECT_SETTINGS_COMMANDS_H_
#define CORVANE_STATE_PROJECT_SETTINGS_COMMANDS_H_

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

// Calls return before the answer is there: a Reply is a future that ends up holding either the
// value or an error, so a caller has to handle both later.
class ProjectSettingsCommands {
 public:
  virtual ~ProjectSettingsCommands() = default;
  virtual Reply<corvane::v1::Project> GetProject(const std::string& id) = 0;
  virtual Reply<corvane::v1::ListBranchesResponse> ListBranches(const std::string& project) = 0;
  virtual Reply<corvane::v1::ListAgentsResponse> ListAgents() = 0;
  // The request is taken by value, so a caller that is done with it can move it in.
  virtual Reply<corvane::v1::Project> UpdateProject(corvane::v1::UpdateProjectRequest request) = 0;
  // Setup comes before teardown. Both are plain strings, so swapped arguments would still compile.
  virtual Reply<corvane::v1::Project> ApproveScripts(const std::string& project, const std::string& setup_sha256,
                                                     const std::string& teardown_sha256) = 0;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_PROJECT_SETTINGS_COMMANDS_H_
