/*
 * Builds the command that a session's terminal runs, and picks the session of a workspace to show
 * by walking its sessions from the back.
 */
#include "app/Corvane/State/pane_launcher.h"

#include <vector>

#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"

namespace corvane::state {

corvane::vitrel::TerminalLaunch PaneLauncher::Launch(const std::string& session,
                                                     const std::string& workspace_path) const {
  // The session id stays a list entry of its own, unquoted; SurfaceLaunch does the quoting when it
  // makes the command line.
  return corvane::vitrel::TerminalLaunch{
      orvik_path,
      {"attach", session},
      {{"ORVIK_CLIENT", "app"}, {"ORVIK_CHANNEL", corvane::orvikclient::CurrentChannel()}},
      workspace_path,
      true,
  };
}

std::optional<std::string> SessionToShow(const std::string& workspace, const DaemonState& state) {
  std::vector<corvane::v1::Session> sessions = state.SessionsIn(workspace);
  // Relies on SessionsIn giving the oldest first; in another order the first live session met here
  // would not be the newest.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    int status = it->status();
    if (status != corvane::v1::SESSION_STATUS_EXITED && status != corvane::v1::SESSION_STATUS_LOST) return it->id();
  }
  return std::nullopt;
}

}  // namespace corvane::state
