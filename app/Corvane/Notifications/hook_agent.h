// For tests: a stand-in for Claude Code that raises notifications through
// its Notification hook (`orvik hook claude Notification`), as an agent in
// a session does.
//
//   HookAgent agent(home.Path(), ORVIK_BIN, session_id);
//   QVERIFY(agent.Says(state, {"Claude needs your permission to use Bash"}));
#ifndef CORVANE_NOTIFICATIONS_HOOK_AGENT_H_
#define CORVANE_NOTIFICATIONS_HOOK_AGENT_H_

#include <QString>
#include <QStringList>

#include "app/Corvane/State/daemon_state.h"

namespace corvane::notifications {

class HookAgent {
 public:
  // Writes the agent's script into folder; it runs orvik for the session.
  HookAgent(const QString& folder, const QString& orvik, const QString& session);

  // Runs the hook once for each message, back to back, until the last one
  // is the newest unread notification in state. A hook queued on a loaded
  // machine raises nothing, so the agent tries again, up to five times.
  bool Says(const state::DaemonState& state, const QStringList& messages) const;

 private:
  QString script_;
  QString orvik_;
  QString session_;
};

}  // namespace corvane::notifications

#endif  // CORVANE_NOTIFICATIONS_HOOK_AGENT_H_
