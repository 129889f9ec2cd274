// DaemonState: the application's one copy of the daemon's data.
//
// Projects, workspaces, sessions, the pane layout of every workspace, the
// unread session notifications, the settings and the forge hosts, each a
// map from its key to the wire message as the daemon sent it (never edited),
// together with whether the event stream is live. Fed by the event stream
// alone, through Apply; every view and model reads it and connects to the
// signal of each property it reads (the queries name theirs).
//
//   DaemonState state(std::chrono::system_clock::now());
//   QObject::connect(&stream, &EventStream::Updated, &state, &DaemonState::Apply);
//   QObject::connect(&state, &DaemonState::SessionsChanged, view, &View::Reload);
//
// Whole maps (a snapshot, the settings and forge host lists, all
// notifications read, the cascades of a removed workspace) are compared with
// the held ones, message by message with full equality (unknown fields
// included), and their signal fires only when something differs; so a
// snapshot that repeats the mirror fires no map signal. An entry stored or
// removed by an event always fires its map's signal, even when nothing
// changed. Signals fire during Apply, as each step writes.
//
// Each project, workspace, session and layout also carries a revision: a
// number that changes whenever its entry is stored or removed as above, so
// a reader that kept what it built from an entry can tell whether that
// entry changed since, without comparing messages.
//
//   if (state.WorkspaceRevision(id) != kept.revision) Rebuild(id);
//
// Main thread only; never fails: every update is taken as it comes.
#ifndef CORVANE_STATE_DAEMON_STATE_H_
#define CORVANE_STATE_DAEMON_STATE_H_

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/OrvikClient/Sources/stream_update.h"
#include "corvane/v1/event.pb.h"

namespace corvane::state {

class DaemonState : public QObject {
  Q_OBJECT

 public:
  using TimePoint = std::chrono::system_clock::time_point;
  template <typename Message>
  using Map = std::unordered_map<std::string, Message>;

  // Empty and disconnected since created. now gives the current time for
  // disconnected updates (the system clock when null).
  explicit DaemonState(TimePoint created, std::function<TimePoint()> now = nullptr);

  // Applies one update of the event stream.
  void Apply(const corvane::orvikclient::StreamUpdate& update);

  const Map<corvane::v1::Project>& projects() const { return projects_; }
  const Map<corvane::v1::Workspace>& workspaces() const { return workspaces_; }
  const Map<corvane::v1::ForgeHost>& forge_hosts() const { return forge_hosts_; }
  const Map<corvane::v1::Session>& sessions() const { return sessions_; }
  // Key: the workspace id.
  const Map<corvane::v1::PaneLayout>& layouts() const { return layouts_; }
  // The unread ones only.
  const Map<corvane::v1::SessionNotification>& notifications() const { return notifications_; }
  const Map<corvane::v1::Setting>& settings() const { return settings_; }
  bool connected() const { return connected_; }

  // The entry's revision: never the same for two different stores (nor
  // after a removal and a new store), and 0 while the key is not held.
  uint64_t ProjectRevision(const std::string& id) const { return RevisionIn(project_revisions_, id); }
  uint64_t WorkspaceRevision(const std::string& id) const { return RevisionIn(workspace_revisions_, id); }
  uint64_t SessionRevision(const std::string& id) const { return RevisionIn(session_revisions_, id); }
  // Key: the workspace id.
  uint64_t LayoutRevision(const std::string& workspace_id) const {
    return RevisionIn(layout_revisions_, workspace_id);
  }
  // Changes whenever a workspace or a session is added or removed, or a
  // workspace is archived or unarchived (and may change at any snapshot
  // that differs from the mirror); 0 while none ever was.
  uint64_t MembershipRevision() const { return membership_revision_; }
  // Changes whenever any project, workspace, session or layout is stored
  // or removed (any of the revisions above changes), and at no other time:
  // a reader that kept what it built from those maps can tell whether it
  // is still current without connecting to their signals.
  uint64_t Revision() const { return revision_; }
  // Set exactly when not connected.
  const std::optional<TimePoint>& disconnected_since() const { return disconnected_since_; }

  // The sessions of a workspace in creation order (created_at, then id).
  // Reads sessions.
  std::vector<corvane::v1::Session> SessionsIn(const std::string& workspace_id) const;
  // The workspaces of a project in creation order, archived ones included.
  // Reads workspaces.
  std::vector<corvane::v1::Workspace> WorkspacesIn(const std::string& project_id) const;
  // A setting whose value is exactly "true" or "false"; else fallback.
  // Reads settings.
  bool Bool(const std::string& key, bool fallback) const;
  // Workspaces not archived whose activity is waiting. Reads workspaces.
  int WaitingCount() const;
  // Every held notification, oldest first (at, then id). Reads
  // notifications.
  std::vector<corvane::v1::SessionNotification> UnreadOldestFirst() const;
  // The newest held notification whose session is held. Reads
  // notifications, and sessions.
  std::optional<corvane::v1::SessionNotification> NewestUnread() const;

 Q_SIGNALS:
  void ProjectsChanged();
  void WorkspacesChanged();
  void ForgeHostsChanged();
  void SessionsChanged();
  void LayoutsChanged();
  void NotificationsChanged();
  void SettingsChanged();
  void ConnectedChanged();
  void DisconnectedSinceChanged();

 private:
  void ApplyEvent(const corvane::v1::Event& event);
  void Replace(const corvane::v1::Snapshot& snapshot);
  void RemoveWorkspace(const std::string& id);
  void SetConnected(bool connected, std::optional<TimePoint> since);
  static uint64_t RevisionIn(const Map<uint64_t>& revisions, const std::string& key);
  void Mark(Map<uint64_t>& revisions, const std::string& key) { revisions.insert_or_assign(key, ++revision_); }
  void Forget(Map<uint64_t>& revisions, const std::string& key) {
    if (revisions.erase(key) > 0) ++revision_;
  }
  // Whether next differed from held.
  template <typename Message, typename Signal>
  bool Assign(Map<Message>& held, Map<uint64_t>* revisions, Map<Message> next, Signal changed);
  void MembershipChanged() { membership_revision_ = ++revision_; }

  std::function<TimePoint()> now_;
  Map<corvane::v1::Project> projects_;
  Map<corvane::v1::Workspace> workspaces_;
  Map<corvane::v1::ForgeHost> forge_hosts_;
  Map<corvane::v1::Session> sessions_;
  Map<corvane::v1::PaneLayout> layouts_;
  Map<corvane::v1::SessionNotification> notifications_;
  Map<corvane::v1::Setting> settings_;
  bool connected_ = false;
  std::optional<TimePoint> disconnected_since_;
  uint64_t revision_ = 0;  // the last one given, or moved on by a removal
  uint64_t membership_revision_ = 0;
  Map<uint64_t> project_revisions_;
  Map<uint64_t> workspace_revisions_;
  Map<uint64_t> session_revisions_;
  Map<uint64_t> layout_revisions_;
};

// Whether notification a sorts before b: earlier at (unset counts as zero),
// then the smaller id.
bool Older(const corvane::v1::SessionNotification& a, const corvane::v1::SessionNotification& b);

}  // namespace corvane::state

#endif  // CORVANE_STATE_DAEMON_STATE_H_
