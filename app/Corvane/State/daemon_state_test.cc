// The mirror as tables over sequences of stream updates.
#include "app/Corvane/State/daemon_state.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <map>

using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonState;
namespace v1 = corvane::v1;
using TimePoint = DaemonState::TimePoint;

namespace {

// Nanoseconds can be given so that two times within the same second still differ; Queries uses 5 s
// + 1 ns against 5 s + 2 ns.
google::protobuf::Timestamp At(int64_t seconds, int32_t nanos = 0) {
  google::protobuf::Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

// Sets the same fields on every call, so two calls with equal arguments give equal messages. The
// case that stores a project "changed to what is held" depends on that.
v1::Project Project(const std::string& id, const std::string& name = "") {
  v1::Project p;
  p.set_id(id);
  p.set_name(name);
  return p;
}

// A created of 0 leaves created_at unset rather than set to a zero time. The workspaces of World
// are all built that way, so none of them carries a creation time.
v1::Workspace Workspace(const std::string& id, const std::string& project, int64_t created = 0) {
  v1::Workspace w;
  w.set_id(id);
  w.set_project_id(project);
  if (created != 0) *w.mutable_created_at() = At(created);
  return w;
}

v1::Session Session(const std::string& id, const std::string& workspace) {
  v1::Session s;
  s.set_id(id);
  s.set_workspace_id(workspace);
  return s;
}

// The time is set on every notification, and the default of 1 makes all those of World equally
// old. Tests that care about order pass their own.
v1::SessionNotification Note(const std::string& id, const std::string& session, const std::string& workspace,
                             int64_t at = 1, bool read = false) {
  v1::SessionNotification n;
  n.set_id(id);
  n.set_session_id(session);
  n.set_workspace_id(workspace);
  *n.mutable_at() = At(at);
  n.set_read(read);
  return n;
}

v1::Setting Setting(const std::string& key, const std::string& value) {
  v1::Setting s;
  s.set_key(key);
  s.set_value(value);
  return s;
}

// With no focused pane the pane_layout submessage is left out altogether, so the result names a
// workspace and nothing more. Events sends such a message for w2 and expects the mirror to hold an
// entry under that key all the same.
v1::WorkspaceLayout Layout(const std::string& workspace, const std::string& focused = "") {
  v1::WorkspaceLayout l;
  l.set_workspace_id(workspace);
  if (!focused.empty()) l.mutable_pane_layout()->set_focused_pane(focused);
  return l;
}

// A snapshot delivered by the stream itself, which also makes the mirror connected. The same data
// wrapped by Ev as a snapshot event replaces the data but leaves the connection state alone;
// ConnectionState checks both.
StreamUpdate Snap(const v1::Snapshot& s) { return StreamUpdate::Snapshot(s); }

// Lets a case set just the payload it needs on a fresh event. A fill that does nothing gives an
// event with no payload, which Events uses to check that such an event changes nothing.
template <typename Fill>
StreamUpdate Ev(Fill fill) {
  v1::Event e;
  fill(e);
  return StreamUpdate::Event(e);
}

// Two projects p1 (workspaces w1, w2) and p2 (w3); sessions s1 in w1, s2 in
// w2, s3 in w3; notifications n1 (s1, w1), n2 (s2, no workspace), n3 (s3,
// w3), n4 (a session not held, naming w3).
v1::Snapshot World() {
  // The order of the entries matters to Revisions, which edits copies by index: workspaces(1) is
  // w2, sessions(2) is s3 and layouts(1) is w3. w2 has no layout on purpose, and the expectations
  // for removing it and for storing its first layout rest on that.
  v1::Snapshot s;
  *s.add_projects() = Project("p1");
  *s.add_projects() = Project("p2");
  *s.add_workspaces() = Workspace("w1", "p1");
  *s.add_workspaces() = Workspace("w2", "p1");
  *s.add_workspaces() = Workspace("w3", "p2");
  *s.add_sessions() = Session("s1", "w1");
  *s.add_sessions() = Session("s2", "w2");
  *s.add_sessions() = Session("s3", "w3");
  *s.add_layouts() = Layout("w1", "a");
  *s.add_layouts() = Layout("w3", "b");
  *s.add_notifications() = Note("n1", "s1", "w1");
  *s.add_notifications() = Note("n2", "s2", "");
  *s.add_notifications() = Note("n3", "s3", "w3");
  *s.add_notifications() = Note("n4", "gone", "w3");
  *s.add_settings() = Setting("notifications", "false");
  return s;
}

// The held maps are unordered, so their keys are sorted before joining; without that the expected
// strings would depend on hash order.
template <typename Map>
std::string Keys(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : ",") + k;
  return out;
}

// The data of the mirror in one line: p=... w=... s=... l=... n=... set=...
std::string Data(const DaemonState& state) {
  // Apart from the settings, only keys are shown. A change inside a message therefore leaves the
  // line as it was: a p1 renamed to "second" still reads p=p1,p2, and only the fired signals or a
  // direct look at the message reveal it.
  std::string settings;
  std::map<std::string, std::string> sorted;
  // Copied into an ordered map for the same reason the keys are sorted: a fixed order of the
  // key:value pairs.
  for (const auto& [k, s] : state.settings()) sorted[k] = s.value();
  for (const auto& [k, v] : sorted) settings += (settings.empty() ? "" : ",") + k + ":" + v;
  return "p=" + Keys(state.projects()) + " w=" + Keys(state.workspaces()) + " s=" + Keys(state.sessions()) +
         " l=" + Keys(state.layouts()) + " n=" + Keys(state.notifications()) + " set=" + settings;
}

// Counts every signal of a mirror.
struct Signals {
  // Counting starts when this is constructed, so a test that wants to ignore the signals of its
  // setup creates it after the setup updates, or calls Fired once and drops the result.
  explicit Signals(DaemonState& s)
      : projects(&s, &DaemonState::ProjectsChanged),
        workspaces(&s, &DaemonState::WorkspacesChanged),
        forge_hosts(&s, &DaemonState::ForgeHostsChanged),
        sessions(&s, &DaemonState::SessionsChanged),
        layouts(&s, &DaemonState::LayoutsChanged),
        notifications(&s, &DaemonState::NotificationsChanged),
        settings(&s, &DaemonState::SettingsChanged),
        connected(&s, &DaemonState::ConnectedChanged),
        since(&s, &DaemonState::DisconnectedSinceChanged) {}
  // "projects:1 notifications:2 ...", the signals that fired, in a fixed order.
  std::string Fired() {
    // Reading also resets: each call reports what fired since the previous call. An empty string
    // means that no signal fired, since counts of zero are left out.
    std::string out;
    auto add = [&](const char* name, QSignalSpy& spy) {
      if (spy.count() > 0) out += (out.empty() ? "" : " ") + std::string(name) + ":" + std::to_string(spy.count());
      // Cleared for silent spies too, so that no count carries over into the next call.
      spy.clear();
    };
    add("projects", projects);
    add("workspaces", workspaces);
    add("forge", forge_hosts);
    add("sessions", sessions);
    add("layouts", layouts);
    add("notifications", notifications);
    add("settings", settings);
    add("connected", connected);
    add("since", since);
    return out;
  }
  QSignalSpy projects, workspaces, forge_hosts, sessions, layouts, notifications, settings, connected, since;
};

// A fixed time in place of the system clock, so that disconnected_since can be compared exactly.
const TimePoint kCreated = TimePoint(std::chrono::seconds(1000));

}  // namespace

// Qt Test runs each private slot as a test function of its own. Every one builds its own
// DaemonState, so none depends on what another left behind.
class DaemonStateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void NewMirror() {
    DaemonState state(kCreated);
    QVERIFY(!state.connected());
    QCOMPARE(state.disconnected_since(), std::optional<TimePoint>(kCreated));
    QCOMPARE(Data(state), std::string("p= w= s= l= n= set="));
    QCOMPARE(state.WaitingCount(), 0);
    QVERIFY(!state.NewestUnread());
    QVERIFY(state.SessionsIn("w").empty());
    // Asked once with a fallback of true and once with false, so an answer that ignored the
    // fallback would fail one of the two.
    QCOMPARE(state.Bool("notifications", true), true);
    QCOMPARE(state.Bool("confirm_clipboard_write", false), false);
  }

  // connected and disconnected_since through a sequence; the data stays.
  void ConnectionState() {
    TimePoint now = TimePoint(std::chrono::seconds(2000));
    // The clock is captured by reference, so moving now later in the test moves the time the
    // mirror sees.
    DaemonState state(kCreated, [&] { return now; });
    Signals sig(state);
    // The mirror starts out disconnected, so this is no transition: disconnected_since stays at
    // 1000 s instead of moving to the clock's 2000 s, and nothing fires.
    state.Apply(StreamUpdate::Disconnected());  // before the first snapshot
    QCOMPARE(state.disconnected_since(), std::optional<TimePoint>(kCreated));
    QCOMPARE(sig.Fired(), std::string());

    state.Apply(Snap(World()));
    QVERIFY(state.connected());
    QVERIFY(!state.disconnected_since());
    std::string data = Data(state);
    // Discards the signals of the first snapshot, so the next check sees those of the disconnect
    // alone.
    sig.Fired();

    state.Apply(StreamUpdate::Disconnected());
    QCOMPARE(state.disconnected_since(), std::optional<TimePoint>(now));
    QCOMPARE(sig.Fired(), std::string("connected:1 since:1"));
    TimePoint lost = now;
    // The second disconnect comes at 2005 s, yet the time kept must be the 2000 s at which the
    // connection was lost. A mirror that stamped every disconnected update would fail here.
    now += std::chrono::seconds(5);
    state.Apply(StreamUpdate::Disconnected());
    QCOMPARE(state.disconnected_since(), std::optional<TimePoint>(lost));
    QCOMPARE(sig.Fired(), std::string());

    // A snapshot as an event while disconnected replaces the data only.
    v1::Snapshot other;
    *other.add_projects() = Project("p9");
    state.Apply(Ev([&](v1::Event& e) { *e.mutable_snapshot() = other; }));
    QVERIFY(!state.connected());
    QCOMPARE(state.disconnected_since(), std::optional<TimePoint>(lost));
    QCOMPARE(Data(state), std::string("p=p9 w= s= l= n= set="));
    state.Apply(Snap(World()));
    QCOMPARE(Data(state), data);

    state.Apply(StreamUpdate::Disconnected());
    // Reconnected carries no snapshot: the mirror goes live again with the data it held when the
    // connection dropped.
    state.Apply(StreamUpdate::Reconnected());
    QVERIFY(state.connected());
    QVERIFY(!state.disconnected_since());
    QCOMPARE(Data(state), data);
  }

  // Sequences of updates after the World snapshot, and the data and
  // signals that follow.
  void Events() {
    // The updates are applied in order to a mirror holding World. data is the whole expected
    // content, and fired counts the signals over all the updates together, not for each one.
    struct Case {
      const char* name;
      std::vector<StreamUpdate> updates;
      std::string data;
      std::string fired;
    };
    // The second p1 replaces the first, so the keys match World while the held project differs in
    // its name. The case thus expects unchanged data together with projects:1.
    v1::Snapshot dup = World();
    *dup.add_projects() = Project("p1", "second");
    // n5 is already read and is left out when the snapshot is taken in. What remains equals the
    // held notifications, so no signal is expected.
    v1::Snapshot read_one = World();
    *read_one.add_notifications() = Note("n5", "s1", "w1", 1, true);
    const std::string world = "p=p1,p2 w=w1,w2,w3 s=s1,s2,s3 l=w1,w3 n=n1,n2,n3,n4 set=notifications:false";
    // Removing p1 also removes w1 and w2, and each workspace fires its own signals, hence the
    // counts of 2. n1 goes with w1; n2 names no workspace and goes because its session s2 is in
    // w2. The layouts signal fires for w2 although it had no layout. Removing an unknown workspace
    // shows the difference between the maps: workspaces and layouts fire regardless, while
    // sessions and notifications are compared first and stay silent.
    std::vector<Case> cases = {
        {"same snapshot again", {Snap(World())}, world, ""},
        {"snapshot with a read notification", {Snap(read_one)}, world, ""},
        {"layout_changed and bell",
         {Ev([](v1::Event& e) { e.set_layout_changed("w1"); }), Ev([](v1::Event& e) { e.set_bell("s1"); }),
          Ev([](v1::Event&) {})},
         world, ""},
        {"project changed to what is held", {Ev([](v1::Event& e) { *e.mutable_project_changed() = Project("p1"); })},
         world, "projects:1"},
        {"project removed",
         {Ev([](v1::Event& e) { e.set_project_removed("p1"); })},
         "p=p2 w=w3 s=s3 l=w3 n=n3,n4 set=notifications:false",
         "projects:1 workspaces:2 sessions:2 layouts:2 notifications:2"},
        {"workspace removed: its sessions' notifications go",
         {Ev([](v1::Event& e) { e.set_workspace_removed("w2"); })},
         "p=p1,p2 w=w1,w3 s=s1,s3 l=w1,w3 n=n1,n3,n4 set=notifications:false",
         "workspaces:1 sessions:1 layouts:1 notifications:1"},
        {"workspace removed: a notification naming it with its session gone goes",
         {Ev([](v1::Event& e) { e.set_workspace_removed("w3"); })},
         "p=p1,p2 w=w1,w2 s=s1,s2 l=w1 n=n1,n2 set=notifications:false",
         "workspaces:1 sessions:1 layouts:1 notifications:1"},
        {"unknown workspace removed", {Ev([](v1::Event& e) { e.set_workspace_removed("nope"); })}, world,
         "workspaces:1 layouts:1"},
        {"session removed keeps its notifications",
         {Ev([](v1::Event& e) { e.set_session_removed("s1"); })},
         "p=p1,p2 w=w1,w2,w3 s=s2,s3 l=w1,w3 n=n1,n2,n3,n4 set=notifications:false", "sessions:1"},
        {"read notification for a held id",
         {Ev([](v1::Event& e) { *e.mutable_notification() = Note("n1", "s1", "w1", 9, true); })}, world, ""},
        {"new notification", {Ev([](v1::Event& e) { *e.mutable_notification() = Note("n9", "s1", "w1"); })},
         "p=p1,p2 w=w1,w2,w3 s=s1,s2,s3 l=w1,w3 n=n1,n2,n3,n4,n9 set=notifications:false", "notifications:1"},
        {"all read", {Ev([](v1::Event& e) { e.mutable_notifications_read(); })},
         "p=p1,p2 w=w1,w2,w3 s=s1,s2,s3 l=w1,w3 n= set=notifications:false", "notifications:1"},
        {"all read twice: the second tells nobody",
         {Ev([](v1::Event& e) { e.mutable_notifications_read(); }),
          Ev([](v1::Event& e) { e.mutable_notifications_read(); })},
         "p=p1,p2 w=w1,w2,w3 s=s1,s2,s3 l=w1,w3 n= set=notifications:false", "notifications:1"},
        {"one held and one unknown read",
         {Ev([](v1::Event& e) {
           // Every listed id fires the signal, held or not: n1 and zz give notifications:2
           // although only n1 leaves the map.
           e.mutable_notifications_read()->add_ids("n1");
           e.mutable_notifications_read()->add_ids("zz");
         })},
         "p=p1,p2 w=w1,w2,w3 s=s1,s2,s3 l=w1,w3 n=n2,n3,n4 set=notifications:false", "notifications:2"},
        {"settings list with one key",
         {Ev([](v1::Event& e) { *e.mutable_settings_changed()->add_settings() = Setting("terminal_theme", "false"); })},
         "p=p1,p2 w=w1,w2,w3 s=s1,s2,s3 l=w1,w3 n=n1,n2,n3,n4 set=terminal_theme:false", "settings:1"},
        {"same settings list", {Ev([](v1::Event& e) {
           *e.mutable_settings_changed()->add_settings() = Setting("notifications", "false");
         })},
         world, ""},
        {"pane layout without a layout",
         {Ev([](v1::Event& e) { *e.mutable_pane_layout_changed() = Layout("w2"); })},
         "p=p1,p2 w=w1,w2,w3 s=s1,s2,s3 l=w1,w2,w3 n=n1,n2,n3,n4 set=notifications:false", "layouts:1"},
        {"forge hosts", {Ev([](v1::Event& e) { e.mutable_forge_hosts_changed()->add_hosts()->set_host("github.com"); })},
         world, "forge:1"},
        {"duplicate ids in a snapshot", {Snap(dup)}, world, "projects:1"},
    };
    for (const Case& c : cases) {
      DaemonState state(kCreated);
      state.Apply(Snap(World()));
      // Created after World is applied, so the signals of loading it are not counted.
      Signals sig(state);
      for (const StreamUpdate& u : c.updates) state.Apply(u);
      // A failed check returns from the whole test function, so the cases after it do not run; the
      // message names the case and shows the data found.
      QVERIFY2(Data(state) == c.data, (std::string(c.name) + ": " + Data(state)).c_str());
      // Kept in a variable because Fired resets the counts: a second call for the failure message
      // would return an empty string.
      std::string fired = sig.Fired();
      QVERIFY2(fired == c.fired, (std::string(c.name) + ": fired " + fired).c_str());
    }
  }

  // Revisions change exactly for the entries stored or removed, as the
  // signals tell of them; a removed entry has none. The mirror's revision
  // moves with any of them and with the membership.
  void Revisions() {
    // changed lists only the ids that the revisions lambda below asks for, so an entry such as s9
    // cannot appear there and shows only through membership.
    struct Case {
      const char* name;
      std::vector<StreamUpdate> updates;
      std::string changed;  // in the order of the keys: l, p, s, w
      bool membership;      // a workspace or session came or went, or was archived
    };
    // No workspace or session comes or goes here, only a name and a title change. The membership
    // revision is still expected to move, which is allowed for a snapshot that differs from the
    // mirror.
    v1::Snapshot renamed = World();
    renamed.mutable_workspaces(1)->set_name("two");
    renamed.mutable_sessions(2)->set_title("three");
    v1::Workspace archived = Workspace("w1", "p1");
    archived.mutable_archived_at()->set_seconds(5);
    v1::Workspace named = Workspace("w1", "p1");
    named.set_name("one");
    v1::Snapshot without_layout = World();
    // Drops one element from index 1, the layout of w3, and leaves that of w1.
    without_layout.mutable_layouts()->DeleteSubrange(1, 1);
    // An entry counts as changed when it is stored again with equal content, as s1 is, and when it
    // is removed, since its number falls to 0. Removing p1 lists l:w1 but not l:w2, which was 0
    // before and after. Removing an unknown workspace moves no revision, although Events shows
    // that it fires two signals: Forget advances the counter only when it erased something.
    const std::vector<Case> cases = {
        {"same snapshot again", {Snap(World())}, "", false},
        {"snapshot changing a workspace and a session", {Snap(renamed)}, "s:s3 w:w2", true},
        {"snapshot dropping a layout", {Snap(without_layout)}, "l:w3", false},
        {"session stored as held", {Ev([](v1::Event& e) { *e.mutable_session_changed() = Session("s1", "w1"); })},
         "s:s1", false},
        {"new session", {Ev([](v1::Event& e) { *e.mutable_session_changed() = Session("s9", "w1"); })}, "", true},
        {"pane layout", {Ev([](v1::Event& e) { *e.mutable_pane_layout_changed() = Layout("w2"); })}, "l:w2", false},
        {"workspace renamed", {Ev([&](v1::Event& e) { *e.mutable_workspace_changed() = named; })}, "w:w1", false},
        {"workspace archived", {Ev([&](v1::Event& e) { *e.mutable_workspace_changed() = archived; })}, "w:w1", true},
        {"workspace removed", {Ev([](v1::Event& e) { e.set_workspace_removed("w1"); })}, "l:w1 s:s1 w:w1", true},
        {"unknown workspace removed", {Ev([](v1::Event& e) { e.set_workspace_removed("nope"); })}, "", false},
        {"project removed", {Ev([](v1::Event& e) { e.set_project_removed("p1"); })},
         "l:w1 p:p1 s:s1 s:s2 w:w1 w:w2", true},
        {"session removed", {Ev([](v1::Event& e) { e.set_session_removed("s2"); })}, "s:s2", true},
        {"notifications and settings",
         {Ev([](v1::Event& e) { e.mutable_notifications_read(); }),
          Ev([](v1::Event& e) { *e.mutable_settings_changed()->add_settings() = Setting("a", "b"); })},
         "", false},
    };
    // Asks for fixed ids whether held or not, so the maps taken before and after have the same
    // keys and can be compared entry by entry. The ordered map also fixes the order of the
    // expected string.
    auto revisions = [](const DaemonState& state) {
      std::map<std::string, uint64_t> out;
      for (const char* id : {"p1", "p2"}) out[std::string("p:") + id] = state.ProjectRevision(id);
      for (const char* id : {"w1", "w2", "w3"}) {
        out[std::string("w:") + id] = state.WorkspaceRevision(id);
        out[std::string("l:") + id] = state.LayoutRevision(id);
      }
      for (const char* id : {"s1", "s2", "s3"}) out[std::string("s:") + id] = state.SessionRevision(id);
      return out;
    };
    for (const Case& c : cases) {
      DaemonState state(kCreated);
      state.Apply(Snap(World()));
      const std::map<std::string, uint64_t> before = revisions(state);
      const uint64_t membership = state.MembershipRevision();
      const uint64_t revision = state.Revision();
      for (const StreamUpdate& u : c.updates) state.Apply(u);
      // Compared with the flag in both directions: the number must move when a change of
      // membership is expected and must stay put otherwise.
      QVERIFY2((state.MembershipRevision() != membership) == c.membership, c.name);
      // "new session" stores one that the keys below leave out.
      const bool stored = !c.changed.empty() || c.membership;
      QVERIFY2((state.Revision() != revision) == stored, c.name);
      const std::map<std::string, uint64_t> after = revisions(state);
      std::string changed;
      for (const auto& [key, revision] : before) {
        // A missing layout must read as 0, and every other key must start with a real revision;
        // otherwise a removal, which also ends at 0, could pass unnoticed.
        if (key == "l:w2") {
          QVERIFY2(revision == 0, c.name);  // World has no layout for w2
        } else {
          QVERIFY2(revision != 0, (std::string(c.name) + ": " + key).c_str());
        }
        if (after.at(key) != revision) changed += (changed.empty() ? "" : " ") + key;
      }
      QVERIFY2(changed == c.changed, (std::string(c.name) + ": " + changed).c_str());
    }
    // Removed, then stored again as before: a revision not seen before.
    DaemonState state(kCreated);
    state.Apply(Snap(World()));
    const uint64_t first = state.SessionRevision("s1");
    // The numbers come from a counter that only grows and is shared by all the maps. Storing s1
    // again with the same content therefore takes a new number instead of returning to the first.
    state.Apply(Ev([](v1::Event& e) { e.set_session_removed("s1"); }));
    QCOMPARE(state.SessionRevision("s1"), uint64_t{0});
    state.Apply(Ev([](v1::Event& e) { *e.mutable_session_changed() = Session("s1", "w1"); }));
    QVERIFY(state.SessionRevision("s1") != 0 && state.SessionRevision("s1") != first);
  }

  // Loads the duplicate into an empty mirror and looks at the message itself, because Data shows
  // keys only and could not tell which p1 was kept.
  void DuplicateKeepsTheLast() {
    v1::Snapshot dup = World();
    *dup.add_projects() = Project("p1", "second");
    DaemonState state(kCreated);
    state.Apply(Snap(dup));
    QCOMPARE(state.projects().at("p1").name(), std::string("second"));
    QVERIFY(state.layouts().at("w1").focused_pane() == "a");
  }

  // Unknown fields count: a snapshot that differs only there tells.
  void UnknownFieldsCompare() {
    v1::Snapshot a = World();
    // Field 999 is added as an unknown field, with value 1 here and 2 in the other snapshot. Every
    // known field is equal, so a comparison that skipped unknown fields would stay silent for the
    // second one.
    a.mutable_projects(0)->GetReflection()->MutableUnknownFields(a.mutable_projects(0))->AddVarint(999, 1);
    v1::Snapshot b = World();
    b.mutable_projects(0)->GetReflection()->MutableUnknownFields(b.mutable_projects(0))->AddVarint(999, 2);
    DaemonState state(kCreated);
    state.Apply(Snap(a));
    Signals sig(state);
    state.Apply(Snap(a));
    QCOMPARE(sig.Fired(), std::string());
    state.Apply(Snap(b));
    QCOMPARE(sig.Fired(), std::string("projects:1"));
  }

  // What this build does not know arrives as the daemon sent it: an enum
  // number past the known ones and a field of a later schema stay in the
  // held message, byte for byte.
  void UnknownNumbersAreKept() {
    v1::Session later = Session("s9", "w1");
    later.set_status(static_cast<v1::SessionStatus>(99));
    later.GetReflection()->MutableUnknownFields(&later)->AddLengthDelimited(999, "from a later schema");
    v1::Event sent;
    *sent.mutable_session_changed() = later;
    v1::Event received;
    // Goes through the serialized bytes so that the parser, as with a message off the wire,
    // decides where the unknown number and field end up.
    QVERIFY(received.ParseFromString(sent.SerializeAsString()));
    DaemonState state(kCreated);
    state.Apply(StreamUpdate::Event(received));
    const v1::Session& held = state.sessions().at("s9");
    QCOMPARE(static_cast<int>(held.status()), 99);
    // Comparing the bytes covers both additions at once, including the unknown field, which has no
    // accessor to read it by.
    QCOMPARE(held.SerializeAsString(), later.SerializeAsString());
  }

  void Queries() {
    v1::Snapshot s;
    auto session = [&](const std::string& id, int64_t sec, int32_t nanos, bool stamped = true) {
      v1::Session* x = s.add_sessions();
      x->set_id(id);
      x->set_workspace_id("w");
      if (stamped) *x->mutable_created_at() = At(sec, nanos);
    };
    // Added out of order on purpose. z has no created_at and counts as the earliest, c is one
    // nanosecond before the others, and a and b tie and fall back to the id, which gives z, c, a,
    // b.
    session("b", 5, 2);
    session("a", 5, 2);
    session("c", 5, 1);
    session("z", 0, 0, false);
    *s.add_sessions() = Session("other", "w2");
    v1::Workspace waiting = Workspace("w", "p", 3);
    waiting.mutable_activity()->set_severity(v1::SEVERITY_WAITING);
    // Copied from the waiting workspace, so it has the waiting severity too. The count of 1 below
    // then shows that archived workspaces are left out, while WorkspacesIn still lists this one,
    // first because it was created at 1.
    v1::Workspace archived = waiting;
    archived.set_id("wa");
    *archived.mutable_archived_at() = At(9);
    *archived.mutable_created_at() = At(1);
    *s.add_workspaces() = waiting;
    *s.add_workspaces() = archived;
    *s.add_workspaces() = Workspace("wq", "p", 2);
    *s.add_notifications() = Note("n2", "a", "w", 7);
    *s.add_notifications() = Note("n1", "a", "w", 7);
    *s.add_notifications() = Note("n0", "gone", "w", 9);
    *s.add_notifications() = Note("n3", "b", "w", 3);
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"t", "true"}, {"f", "false"}, {"cap", "True"}, {"one", "1"}, {"empty", ""}, {"blank", " true"}}) {
      *s.add_settings() = Setting(k, v);
    }
    DaemonState state(kCreated);
    state.Apply(Snap(s));

    std::string order;
    for (const v1::Session& x : state.SessionsIn("w")) order += x.id();
    QCOMPARE(order, std::string("zcab"));
    order.clear();
    for (const v1::Workspace& x : state.WorkspacesIn("p")) order += x.id() + " ";
    QCOMPARE(order, std::string("wa wq w "));
    QCOMPARE(state.WaitingCount(), 1);

    order.clear();
    // n3 is at 3, n1 and n2 tie at 7 and are ordered by id, and n0 is at 9. n0 is listed even
    // though its session is not held.
    for (const v1::SessionNotification& n : state.UnreadOldestFirst()) order += n.id() + " ";
    QCOMPARE(order, std::string("n3 n1 n2 n0 "));
    // n0 is newer, but its session is not held, so it is passed over. Of the two at 7 the larger
    // id counts as newer, which gives n2.
    QCOMPARE(state.NewestUnread()->id(), std::string("n2"));
    // Without session a, both n1 and n2 drop out as candidates and n3 of session b is left. The
    // notifications themselves stay in the map, hence still four.
    state.Apply(Ev([](v1::Event& e) { e.set_session_removed("a"); }));
    QCOMPARE(state.NewestUnread()->id(), std::string("n3"));
    QCOMPARE(state.UnreadOldestFirst().size(), size_t(4));

    // Each fallback is picked so that a wrong reading shows: "true" and "false" must win over the
    // opposite fallback, while "True", "1" and " true" get false, which a looser parser would turn
    // into true. The empty value and the missing key both return their fallback of true.
    for (auto [key, fallback, want] : std::vector<std::tuple<std::string, bool, bool>>{
             {"t", false, true}, {"f", true, false}, {"cap", false, false}, {"one", false, false},
             {"empty", true, true}, {"blank", false, false}, {"missing", true, true}}) {
      QVERIFY2(state.Bool(key, fallback) == want, key.c_str());
    }
  }
};

// Supplies a main that needs no display. The .moc include after it is required because the
// Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(DaemonStateTest)
#include "daemon_state_test.moc"
