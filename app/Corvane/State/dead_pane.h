// The rules of the dead pane: what a tab whose session has ended shows in
// place of a terminal. One line says why the session ended, a row of
// buttons offers to resume or start it again, to open a new shell or to
// close the tab; a session that a restart of the computer ended first
// shows "Resuming…" while it is expected back by itself, when the user's
// policy is to restore such sessions on opening.
//
//   DeadPanePolicy policy = RestorePolicy(state);
//   DeadPaneContent c = DeadPaneContentFor(session, policy, /*restoring=*/false, /*gave_up=*/false);
//
// Pure rules over the wire message; texts from the daemon are escaped
// (VisibleText) before they go into a label. DeadPaneModel
// (dead_pane_model.h) holds one pane's content and its wait.
#ifndef CORVANE_STATE_DEAD_PANE_H_
#define CORVANE_STATE_DEAD_PANE_H_

#include <optional>
#include <string>

#include "corvane/v1/session.pb.h"

namespace corvane::state {

class DaemonState;

// What to do with sessions that a restart ended, from the daemon setting
// "restore_after_restart".
enum class DeadPanePolicy {
  kOnOpen,  // any other text, or none: wait for the session, then offer resume
  kAsk,     // "ask": the ended state at once, with the resume button
  kNever,   // "never": the ended state at once, no resume button after a restart
};

inline constexpr const char* kRestoreAfterRestartKey = "restore_after_restart";

// The policy of a setting's text (none when the setting is unset).
DeadPanePolicy DeadPanePolicyFrom(const std::optional<std::string>& setting);
// The policy of the daemon's "restore_after_restart" setting. Reads
// settings.
DeadPanePolicy RestorePolicy(const DaemonState& state);

// What the pane draws.
struct DeadPaneContent {
  std::string reason;
  // The waiting state ("Resuming…") in place of reason and buttons.
  bool resuming = false;
  // Title of the resume button; none: no resume button.
  std::optional<std::string> resume_label;

  bool operator==(const DeadPaneContent&) const = default;
};

// Why the session ended: "Exited with code N" for an exited one (N is 0
// when the code is absent), "Ended when you logged out or the computer
// restarted" for one a restart ended, else "This session stopped
// unexpectedly".
std::string DeadPaneReason(const corvane::v1::Session& session);

// The resume button's title: "Restart shell" for a shell, "Run again" for
// a server, "Resume <name>" for an agent whose own session id is known,
// else "Start <name> again"; name is SessionName, escaped.
std::string DeadPaneResumeLabel(const corvane::v1::Session& session);

// Whether a restart ended the session: lost, with the restart reason.
bool EndedByRestart(const corvane::v1::Session& session);

// Whether a tab showing this session (null: the mirror lacks it) gets a
// dead pane rather than a terminal: a lost session does, and an exited one
// whose io socket is named but no longer exists.
bool ShowsDeadPane(const corvane::v1::Session* session);

// The content for a session under a policy, while the user's own restore
// is in flight (restoring) or after the wait ran out (gave_up). It waits
// while restoring, or for a session a restart ended under kOnOpen that is
// no server and has not given up; kNever drops the resume button of a
// session a restart ended.
DeadPaneContent DeadPaneContentFor(const corvane::v1::Session& session, DeadPanePolicy policy, bool restoring,
                                   bool gave_up);

}  // namespace corvane::state

#endif  // CORVANE_STATE_DEAD_PANE_H_
