/*
 * Holds the application's copy of the daemon's state in maps by key and keeps it current from the
 * event stream. Apply takes each update: a snapshot goes through Replace, which compares it with
 * what is held and signals only the maps that differ, while an event goes through ApplyEvent,
 * which mostly edits single entries. Revisions are marked and forgotten along with the entries
 * they belong to. Signals go out in the middle of an update, so an observer may find the maps
 * handled later still in their old state. The queries at the end work their answers out from the
 * maps on each call.
 */
#include "app/Corvane/State/daemon_state.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <tuple>

namespace corvane::state {

namespace v1 = corvane::v1;
using corvane::orvikclient::StreamUpdate;

namespace {

// The wire form with map entries in a fixed order: equal bytes are equal
// messages, unknown fields included. Several times faster than comparing
// field by field through reflection, which a snapshot of a few hundred
// workspaces would feel on the main thread.
const std::string& Bytes(const google::protobuf::Message& m, std::string& out) {
  // out is a buffer reused from call to call, so it is emptied first. The returned reference is to
  // out itself and holds only until its next use.
  out.clear();
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  m.SerializeToCodedStream(&coded);
  // Gives back the unused tail of the stream's buffer, so that out ends at the last byte written
  // and can be compared as a whole.
  coded.Trim();
  return out;
}

// The sizes are compared first because that needs no serializing, and messages of different size
// cannot be equal. x and y must be two distinct strings, as both results are alive during the
// comparison; the caller owns them so that a loop can reuse their memory.
template <typename Message>
bool Same(const Message& a, const Message& b, std::string& x, std::string& y) {
  return a.ByteSizeLong() == b.ByteSizeLong() && Bytes(a, x) == Bytes(b, y);
}

// With equal sizes, finding every key of a in b proves that the key sets match, so b needs no pass
// of its own.
template <typename Message>
bool SameMaps(const DaemonState::Map<Message>& a, const DaemonState::Map<Message>& b) {
  if (a.size() != b.size()) return false;
  std::string x, y;
  for (const auto& [key, message] : a) {
    auto it = b.find(key);
    if (it == b.end() || !Same(message, it->second, x, y)) return false;
  }
  return true;
}

// A map from a list; the last element of a key wins.
template <typename Message, typename List, typename KeyOf>
DaemonState::Map<Message> MapOf(const List& list, KeyOf key_of) {
  DaemonState::Map<Message> map;
  map.reserve(static_cast<size_t>(list.size()));
  for (const Message& m : list) map.insert_or_assign(key_of(m), m);
  return map;
}

const std::string& ProjectKey(const v1::Project& p) { return p.id(); }
const std::string& WorkspaceKey(const v1::Workspace& w) { return w.id(); }
const std::string& SessionKey(const v1::Session& s) { return s.id(); }
const std::string& SettingKey(const v1::Setting& s) { return s.key(); }
const std::string& ForgeHostKey(const v1::ForgeHost& h) { return h.host(); }

// (seconds, nanos, id): creation order.
template <typename Message>
bool CreatedBefore(const Message& a, const Message& b) {
  // The id settles ties, so two items created at the same instant still sort the same way each
  // time: (5, 0, "a") comes before (5, 0, "b"). std::cref spares a copy of the id per comparison.
  return std::make_tuple(a.created_at().seconds(), a.created_at().nanos(), std::cref(a.id())) <
         std::make_tuple(b.created_at().seconds(), b.created_at().nanos(), std::cref(b.id()));
}

}  // namespace

// Stores next in held and tells observers when it differs; with
// revisions, marks each entry that differs and forgets each one gone.
template <typename Message, typename Signal>
bool DaemonState::Assign(Map<Message>& held, Map<uint64_t>* revisions, Map<Message> next, Signal changed) {
  bool same;
  // Without revisions the comparison may stop at the first difference; with them every entry has
  // to be visited, so that each one that differs gets its mark.
  if (revisions == nullptr) {
    same = SameMaps(held, next);
  } else {
    // The sizes catch a pure removal, which the loop over next cannot see: held {a, b} against
    // next {a} finds a unchanged, yet 2 != 1 makes same false. A swapped key, {a, b} against {a,
    // c}, is caught in the loop because c is not in held.
    same = held.size() == next.size();
    std::string x, y;
    for (const auto& [key, message] : next) {
      auto it = held.find(key);
      if (it != held.end() && Same(message, it->second, x, y)) continue;
      Mark(*revisions, key);
      same = false;
    }
    // Has to run before the move below, while held still has the old keys.
    for (const auto& [key, message] : held) {
      if (!next.contains(key)) Forget(*revisions, key);
    }
  }
  // Stored before the signal, so that an observer reading the state from its slot finds the new
  // map.
  held = std::move(next);
  if (!same) Q_EMIT(this->*changed)();
  return !same;
}

// A key with no entry reads as 0.
uint64_t DaemonState::RevisionIn(const Map<uint64_t>& revisions, const std::string& key) {
  auto it = revisions.find(key);
  return it != revisions.end() ? it->second : 0;
}

bool Older(const v1::SessionNotification& a, const v1::SessionNotification& b) {
  return std::make_tuple(a.at().seconds(), a.at().nanos(), std::cref(a.id())) <
         std::make_tuple(b.at().seconds(), b.at().nanos(), std::cref(b.id()));
}

// The time of creation stands as the start of the disconnection until the first connection is
// made. Without a clock of its own the state uses the system clock.
DaemonState::DaemonState(TimePoint created, std::function<TimePoint()> now)
    : now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }), disconnected_since_(created) {}

void DaemonState::Apply(const StreamUpdate& update) {
  switch (update.kind) {
    case StreamUpdate::Kind::kSnapshot:
      // The data goes in before the connection is announced, so an observer of ConnectedChanged
      // already finds the snapshot in place.
      Replace(update.snapshot);
      SetConnected(true, std::nullopt);
      break;
    case StreamUpdate::Kind::kEvent:
      ApplyEvent(update.event);
      break;
    case StreamUpdate::Kind::kDisconnected:
      // A disconnection that is already running keeps its start: after one at 10:00, another
      // kDisconnected at 10:05 leaves 10:00 in place. The clock is read only when no start is
      // held.
      SetConnected(false, disconnected_since_ ? disconnected_since_ : std::optional<TimePoint>(now_()));
      break;
    case StreamUpdate::Kind::kReconnected:
      // No map is touched here: what was held through the gap stays as it is.
      SetConnected(true, std::nullopt);
      break;
  }
}

// Each signal goes out only when its own value changes, so a repeated update is silent.
// ConnectedChanged comes first, while disconnected_since_ still has its old value.
void DaemonState::SetConnected(bool connected, std::optional<TimePoint> since) {
  if (connected_ != connected) {
    connected_ = connected;
    Q_EMIT ConnectedChanged();
  }
  if (disconnected_since_ != since) {
    disconnected_since_ = since;
    Q_EMIT DisconnectedSinceChanged();
  }
}

void DaemonState::Replace(const v1::Snapshot& snapshot) {
  Assign(projects_, &project_revisions_, MapOf<v1::Project>(snapshot.projects(), ProjectKey),
         &DaemonState::ProjectsChanged);
  // Any difference counts as a change of membership: snapshots are rare.
  if (Assign(workspaces_, &workspace_revisions_, MapOf<v1::Workspace>(snapshot.workspaces(), WorkspaceKey),
             &DaemonState::WorkspacesChanged)) {
    MembershipChanged();
  }
  if (Assign(sessions_, &session_revisions_, MapOf<v1::Session>(snapshot.sessions(), SessionKey),
             &DaemonState::SessionsChanged)) {
    MembershipChanged();
  }
  // Built by hand because the key, workspace_id, is in the wrapper message and only the inner
  // pane_layout is stored; MapOf stores the very message it takes the key from.
  Map<v1::PaneLayout> layouts;
  layouts.reserve(static_cast<size_t>(snapshot.layouts_size()));
  for (const v1::WorkspaceLayout& l : snapshot.layouts()) layouts.insert_or_assign(l.workspace_id(), l.pane_layout());
  Assign(layouts_, &layout_revisions_, std::move(layouts), &DaemonState::LayoutsChanged);
  // A snapshot may also list notifications already read. They are left out, as notifications_
  // holds unread ones only and the queries below rely on that.
  Map<v1::SessionNotification> unread;
  for (const v1::SessionNotification& n : snapshot.notifications()) {
    if (!n.read()) unread.insert_or_assign(n.id(), n);
  }
  Assign(notifications_, nullptr, std::move(unread), &DaemonState::NotificationsChanged);
  Assign(settings_, nullptr, MapOf<v1::Setting>(snapshot.settings(), SettingKey), &DaemonState::SettingsChanged);
  Assign(forge_hosts_, nullptr, MapOf<v1::ForgeHost>(snapshot.forge_hosts(), ForgeHostKey),
         &DaemonState::ForgeHostsChanged);
}

void DaemonState::ApplyEvent(const v1::Event& event) {
  switch (event.payload_case()) {
    case v1::Event::kSnapshot:
      Replace(event.snapshot());
      break;
    // Unlike a snapshot, a change event for a project, workspace, session or pane layout is not
    // compared with what is held: it marks the entry and signals even if the content is equal.
    case v1::Event::kProjectChanged:
      projects_.insert_or_assign(event.project_changed().id(), event.project_changed());
      Mark(project_revisions_, event.project_changed().id());
      Q_EMIT ProjectsChanged();
      break;
    case v1::Event::kProjectRemoved: {
      const std::string& id = event.project_removed();
      projects_.erase(id);
      Forget(project_revisions_, id);
      Q_EMIT ProjectsChanged();
      // The ids are copied out first because RemoveWorkspace erases from workspaces_, which must
      // not happen while this loop is walking it.
      std::vector<std::string> doomed;
      for (const auto& [ws_id, ws] : workspaces_) {
        if (ws.project_id() == id) doomed.push_back(ws_id);
      }
      for (const std::string& ws_id : doomed) RemoveWorkspace(ws_id);
      break;
    }
    case v1::Event::kWorkspaceChanged: {
      const v1::Workspace& w = event.workspace_changed();
      // For a new id this puts in an empty workspace, to be filled below. The archived state has
      // to be compared before that assignment overwrites the old one. Archiving or unarchiving
      // counts as a change of membership; a new title alone does not.
      auto [held, added] = workspaces_.try_emplace(w.id());
      if (added || held->second.has_archived_at() != w.has_archived_at()) MembershipChanged();
      held->second = w;
      Mark(workspace_revisions_, w.id());
      Q_EMIT WorkspacesChanged();
      break;
    }
    case v1::Event::kWorkspaceRemoved:
      RemoveWorkspace(event.workspace_removed());
      break;
    case v1::Event::kSessionChanged:
      // second is true only when the id was new, so an update to a known session leaves the
      // membership alone.
      if (sessions_.insert_or_assign(event.session_changed().id(), event.session_changed()).second) {
        MembershipChanged();
      }
      Mark(session_revisions_, event.session_changed().id());
      Q_EMIT SessionsChanged();
      break;
    case v1::Event::kSessionRemoved:
      if (sessions_.erase(event.session_removed()) > 0) MembershipChanged();
      Forget(session_revisions_, event.session_removed());
      Q_EMIT SessionsChanged();
      break;
    case v1::Event::kNotification:
      if (event.notification().read()) break;
      notifications_.insert_or_assign(event.notification().id(), event.notification());
      Q_EMIT NotificationsChanged();
      break;
    case v1::Event::kPaneLayoutChanged:
      layouts_.insert_or_assign(event.pane_layout_changed().workspace_id(),
                                event.pane_layout_changed().pane_layout());
      Mark(layout_revisions_, event.pane_layout_changed().workspace_id());
      Q_EMIT LayoutsChanged();
      break;
    case v1::Event::kNotificationsRead:
      // An empty list of ids means that all are read. Assigning an empty map signals only if
      // something was held.
      if (event.notifications_read().ids().empty()) {
        Assign(notifications_, nullptr, {}, &DaemonState::NotificationsChanged);
        break;
      }
      for (const std::string& id : event.notifications_read().ids()) {
        notifications_.erase(id);
        Q_EMIT NotificationsChanged();
      }
      break;
    case v1::Event::kSettingsChanged:
      // The event carries the whole list, so a setting missing from it is dropped here.
      Assign(settings_, nullptr, MapOf<v1::Setting>(event.settings_changed().settings(), SettingKey),
             &DaemonState::SettingsChanged);
      break;
    case v1::Event::kForgeHostsChanged:
      Assign(forge_hosts_, nullptr, MapOf<v1::ForgeHost>(event.forge_hosts_changed().hosts(), ForgeHostKey),
             &DaemonState::ForgeHostsChanged);
      break;
    case v1::Event::kLayoutChanged:
    case v1::Event::kBell:
    case v1::Event::PAYLOAD_NOT_SET:
      break;
  }
}

// id must not refer into one of the maps, because it is read again after the erases; callers pass
// a string from the event or a copy. Layout, notifications and sessions of the workspace go with
// it.
void DaemonState::RemoveWorkspace(const std::string& id) {
  if (workspaces_.erase(id) > 0) MembershipChanged();
  Forget(workspace_revisions_, id);
  Q_EMIT WorkspacesChanged();
  layouts_.erase(id);
  Forget(layout_revisions_, id);
  Q_EMIT LayoutsChanged();
  // Notifications first, while the workspace's sessions can still be looked
  // up.
  Map<v1::SessionNotification> kept;
  // A notification goes if it names the workspace itself or if its session belongs to it. One
  // whose session is unknown and whose workspace_id differs is kept.
  for (const auto& [key, n] : notifications_) {
    if (n.workspace_id() == id) continue;
    auto session = sessions_.find(n.session_id());
    if (session != sessions_.end() && session->second.workspace_id() == id) continue;
    kept.emplace(key, n);
  }
  Assign(notifications_, nullptr, std::move(kept), &DaemonState::NotificationsChanged);
  bool removed = false;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.workspace_id() != id) {
      ++it;
      continue;
    }
    // Must come before the erase, which destroys the key that it->first refers to. erase returns
    // the next entry, so the iterator is advanced by hand only for sessions that stay.
    Forget(session_revisions_, it->first);
    it = sessions_.erase(it);
    removed = true;
  }
  if (removed) {
    MembershipChanged();
    Q_EMIT SessionsChanged();
  }
}

// Goes through all sessions and returns copies, so the result stays valid when the state changes
// later.
std::vector<v1::Session> DaemonState::SessionsIn(const std::string& workspace_id) const {
  std::vector<v1::Session> out;
  for (const auto& [id, s] : sessions_) {
    if (s.workspace_id() == workspace_id) out.push_back(s);
  }
  std::sort(out.begin(), out.end(), CreatedBefore<v1::Session>);
  return out;
}

std::vector<v1::Workspace> DaemonState::WorkspacesIn(const std::string& project_id) const {
  std::vector<v1::Workspace> out;
  for (const auto& [id, w] : workspaces_) {
    if (w.project_id() == project_id) out.push_back(w);
  }
  std::sort(out.begin(), out.end(), CreatedBefore<v1::Workspace>);
  return out;
}

// Only the exact texts "true" and "false" count; a missing setting or another value, such as "1"
// or "True", gives the fallback.
bool DaemonState::Bool(const std::string& key, bool fallback) const {
  auto it = settings_.find(key);
  if (it == settings_.end()) return fallback;
  if (it->second.value() == "true") return true;
  if (it->second.value() == "false") return false;
  return fallback;
}

// Archived workspaces are left out even if their activity is still waiting.
int DaemonState::WaitingCount() const {
  int count = 0;
  for (const auto& [id, w] : workspaces_) {
    if (!w.has_archived_at() && w.activity().severity() == v1::SEVERITY_WAITING) ++count;
  }
  return count;
}

std::vector<v1::SessionNotification> DaemonState::UnreadOldestFirst() const {
  std::vector<v1::SessionNotification> out;
  out.reserve(notifications_.size());
  for (const auto& [id, n] : notifications_) out.push_back(n);
  std::sort(out.begin(), out.end(), Older);
  return out;
}

// Notifications whose session is not held are skipped, so the result can be older than the last of
// UnreadOldestFirst(), which keeps them, and can be none while unread ones exist. The pointer into
// the map is good because nothing changes the map during the loop; only the winner is copied.
std::optional<v1::SessionNotification> DaemonState::NewestUnread() const {
  const v1::SessionNotification* newest = nullptr;
  for (const auto& [id, n] : notifications_) {
    if (!sessions_.contains(n.session_id())) continue;
    if (newest == nullptr || Older(*newest, n)) newest = &n;
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

}  // namespace corvane::state
