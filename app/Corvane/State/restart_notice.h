// RestartNotice: tells the user once how many sessions a restart of the
// computer (or the end of the login session) ended, and offers to resume
// them all. A session counts when it is lost with the restart end reason
// and is no server. The ids announced are kept across runs in the
// settings under "RestartNoticeAnnounced" (sorted, no duplicates), so a
// session is announced at most once; ids of sessions gone are dropped only
// when something new is announced.
//
//   RestartNotice notice(state, [&] { return commands.RestoreAll(); }, settings);
//   notice.Start();
//   QObject::connect(&notice, &RestartNotice::Changed, view, &RestartNoticeView::Update);
//
// While disconnected nothing changes. Under the "never" policy nothing is
// announced (and a notice without a failure hides); otherwise the notice
// shows when there are fresh ids and hides once none of the sessions it
// announced this run is still restart-lost, after a resume that worked,
// or on Dismiss. A failed resume keeps the notice up with the failure.
//
// Main thread only; state and settings outlive the notice.
#ifndef CORVANE_STATE_RESTART_NOTICE_H_
#define CORVANE_STATE_RESTART_NOTICE_H_

#include <QObject>
#include <QSettings>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/dead_pane.h"
#include "app/Corvane/State/reply.h"

namespace corvane::state {

class RestartNotice : public QObject {
  Q_OBJECT

 public:
  // Restores every restorable session; the number restored is not used.
  using RestoreAll = std::function<Reply<int>()>;

  inline static const char* const kAnnouncedKey = "RestartNoticeAnnounced";

  RestartNotice(const DaemonState& state, RestoreAll restore_all, QSettings& settings, QObject* parent = nullptr);

  // Refreshes now and after each change of the connection, the sessions
  // or the settings (on a later turn of the event loop, once per turn).
  void Start();
  // Announces fresh restart-lost sessions; hides when nothing is left.
  void Refresh();
  // One restore of everything at a time.
  void ResumeAll();
  // Hides the notice and forgets the failure.
  void Dismiss();

  bool is_shown() const { return is_shown_; }
  bool busy() const { return busy_; }
  // Escaped, ready to show.
  const std::optional<std::string>& failure() const { return failure_; }
  // The restart-lost sessions among those announced this run.
  int Count() const;
  // "Could not resume: <failure>", "1 session ended when the computer
  // restarted", or "<n> sessions ended when the computer restarted".
  std::string Message() const;

  static std::set<std::string> RestartLost(const DaemonState::Map<corvane::v1::Session>& sessions);
  // Restart-lost ids not announced yet; none under kNever.
  static std::set<std::string> Unannounced(const DaemonState::Map<corvane::v1::Session>& sessions,
                                           const std::set<std::string>& announced, DeadPanePolicy policy);

 Q_SIGNALS:
  // Something the view reads changed.
  void Changed();

 private:
  std::set<std::string> Announced() const;

  const DaemonState& state_;
  RestoreAll restore_all_;
  QSettings& settings_;
  bool is_shown_ = false;
  bool busy_ = false;
  std::optional<std::string> failure_;
  std::set<std::string> shown_;
  bool refresh_queued_ = false;
  bool started_ = false;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_RESTART_NOTICE_H_
