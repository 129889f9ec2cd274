// CleanupCommands: what archiving or removing finished workspaces asks of the
// daemon. DaemonCommands is the real one.
#ifndef CORVANE_STATE_CLEANUP_COMMANDS_H_
#define CORVANE_STATE_CLEANUP_COMMANDS_H_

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

class CleanupCommands {
 public:
  virtual ~CleanupCommands() = default;
  // Whether the branch was kept.
  virtual Reply<bool> Remove(const std::string& workspace, bool force) = 0;
  // Sends only the fields given.
  virtual Done Update(const std::string& workspace, std::optional<bool> pinned, std::optional<bool> archived,
                      std::optional<std::string> title) = 0;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_CLEANUP_COMMANDS_H_
