// PaneLauncher: what a session tab's terminal runs. The terminal never
// talks to a session host itself: it runs the bundled orvik's `attach` for
// the session, which relays the session's terminal, in the workspace's
// folder. This is the one place the format of that launch is fixed.
//
//   PaneLauncher launcher{orvikclient::BundledOrvik()};
//   auto* view = new TerminalSurfaceView(&app, launcher.Launch(tab.session_id(), workspace.path()));
//
// The argument is always the full session id, so that attach reaches the
// session through its I/O socket even while orvikd is down. ORVIK_CHANNEL
// makes orvik use the application's own channel (folders, socket,
// daemon); ORVIK_CLIENT=app keeps attach from reporting the session as
// viewed, since the application reports what the user looks at itself.
// Nothing of the application's own environment is added here. Attach
// takes its terminal raw, so the pty starts with raw input: keys typed
// before attach is up reach the session as typed.
//
// The short name of a session is SessionName (display_title.h).
#ifndef CORVANE_STATE_PANE_LAUNCHER_H_
#define CORVANE_STATE_PANE_LAUNCHER_H_

#include <optional>
#include <string>

#include "app/Vitrel/Core/launch.h"

namespace corvane::state {

class DaemonState;

struct PaneLauncher {
  // Absolute path of the orvik beside the program; never changed.
  std::string orvik_path;

  // orvik_path attach <session>, with exactly ORVIK_CLIENT=app and
  // ORVIK_CHANNEL=<the build's channel>, in workspace_path, raw input.
  // Pure.
  corvane::vitrel::TerminalLaunch Launch(const std::string& session, const std::string& workspace_path) const;
};

// The newest session of the workspace that has neither exited nor been
// lost (any other status, unknown numbers included, counts as alive);
// none when there is no such session. Reads sessions.
std::optional<std::string> SessionToShow(const std::string& workspace, const DaemonState& state);

}  // namespace corvane::state

#endif  // CORVANE_STATE_PANE_LAUNCHER_H_
