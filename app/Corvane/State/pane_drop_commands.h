// PaneDropCommands: what dropping files, images and text onto a terminal pane
// asks of the daemon. DaemonCommands is the real one.
#ifndef CORVANE_STATE_PANE_DROP_COMMANDS_H_
#define CORVANE_STATE_PANE_DROP_COMMANDS_H_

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

class PaneDropCommands {
 public:
  virtual ~PaneDropCommands() = default;
  // The path the daemon stored the file under.
  virtual Reply<std::string> PutAttachment(const std::string& session, const std::string& name,
                                           const std::string& data, bool paste) = 0;
  virtual Done Paste(const std::string& session, const std::string& text) = 0;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_PANE_DROP_COMMANDS_H_
