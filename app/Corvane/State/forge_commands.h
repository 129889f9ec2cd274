// ForgeCommands: what the forge accounts, the token hand-over, the inspector
// and the pull-request lists ask of the daemon. DaemonCommands is the real
// one.
#ifndef CORVANE_STATE_FORGE_COMMANDS_H_
#define CORVANE_STATE_FORGE_COMMANDS_H_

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

class ForgeCommands {
 public:
  virtual ~ForgeCommands() = default;
  virtual Reply<corvane::v1::ForgeHost> SetForgeHost(corvane::v1::SetForgeHostRequest request) = 0;
  virtual Done SetForgeTokens(const std::string& host, const std::vector<corvane::v1::ForgeToken>& tokens) = 0;
  virtual Done RemoveForgeHost(const std::string& host) = 0;
  // An absent id is sent as empty text.
  virtual Done RefreshChangeRequests(std::optional<std::string> workspace, std::optional<std::string> project) = 0;
  virtual Reply<corvane::v1::ListCleanupCandidatesResponse> ListCleanupCandidates(std::optional<std::string> project,
                                                                                  bool refresh) = 0;
  virtual Reply<corvane::v1::ListPullRequestsResponse> ListPullRequests(const std::string& project, bool refresh) = 0;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_FORGE_COMMANDS_H_
