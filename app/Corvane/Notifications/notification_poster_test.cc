// NotificationPoster against the recording notification server on the
// test's own session bus.
#include "app/Corvane/Notifications/notification_poster.h"

#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QTest>
#include <chrono>

#include "app/Corvane/Notifications/recording_notification_server.h"
#include "app/OrvikClient/Tests/log_capture.h"

using corvane::notifications::NotificationPoster;
using corvane::notifications::RecordingNotificationServer;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonState;
using orvikclient_test::LogCapture;
namespace v1 = corvane::v1;

namespace {

using Notified = RecordingNotificationServer::Notified;

// viewed and read stay at their default of false, so only the session, the setting or the viewed
// provider can keep such a note from getting a banner.
v1::SessionNotification Note(const std::string& id, const std::string& session, const std::string& workspace,
                             const std::string& title = "Claude", const std::string& body = "needs you") {
  v1::SessionNotification n;
  n.set_id(id);
  n.set_session_id(session);
  n.set_workspace_id(workspace);
  n.set_title(title);
  n.set_body(body);
  return n;
}

// Workspaces w1 (a checkout on "main") and w2 (titled "Tidy"), sessions s1
// in w1 and s2 in w2, and the setting "notifications" when given.
void Fill(DaemonState& state, const std::string& setting = "") {
  v1::Snapshot snap;
  v1::Workspace* w1 = snap.add_workspaces();
  w1->set_id("w1");
  // The names "checkout" and "quick-fox" are there to be passed over: the tests expect w1 to show
  // as its branch "main" and w2 as its title "Tidy".
  w1->set_kind(v1::WORKSPACE_KIND_CHECKOUT);
  w1->set_branch("main");
  w1->set_name("checkout");
  v1::Workspace* w2 = snap.add_workspaces();
  w2->set_id("w2");
  w2->set_kind(v1::WORKSPACE_KIND_WORKTREE);
  w2->set_title("Tidy");
  w2->set_name("quick-fox");
  for (auto [s, w] : {std::pair{"s1", "w1"}, std::pair{"s2", "w2"}}) {
    v1::Session* session = snap.add_sessions();
    session->set_id(s);
    session->set_workspace_id(w);
  }
  // With no setting given the key is absent from the mirror, which tests the poster's own default
  // of on.
  if (!setting.empty()) {
    v1::Setting* set = snap.add_settings();
    set->set_key("notifications");
    set->set_value(setting);
  }
  state.Apply(StreamUpdate::Snapshot(snap));
}

// The server, the mirror of Fill, the session on screen, and a poster on
// the session bus that has heard the server's capabilities.
struct Rig {
  explicit Rig(RecordingNotificationServer::Options options = {}, const std::string& setting = "",
               std::chrono::milliseconds timeout = NotificationPoster::kCallTimeout)
      : server(std::move(options)), state({}) {
    Fill(state, setting);
    // The provider captures this, so a Rig must stay where it was built. A test can change viewed
    // at any time, and the next Post sees it.
    poster = NotificationPoster::Create(
        state, [this] { return viewed; }, QDBusConnection::sessionBus(), timeout);
    // A post before this answer would have its body escaped whatever the server supports, and the
    // plain-server case would fail. A timeout only warns and the test carries on.
    if (!QTest::qWaitFor([&] { return poster->body_markup().has_value(); }, 10000)) {
      qWarning("the server never told its capabilities");
    }
  }

  // Declaration order matters: the server exists before the poster asks for capabilities, and the
  // poster, declared last, is destroyed before the state and viewed it refers to.
  RecordingNotificationServer server;
  DaemonState state;
  std::optional<std::string> viewed;
  std::unique_ptr<NotificationPoster> poster;
};

// A call to the server on the poster's connection, answered: the server's
// signals sent before it have been handed to the poster.
bool RoundTrip() {
  QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "GetServerInformation"));
  QDBusPendingCallWatcher watch(call);
  bool done = false;
  QObject::connect(&watch, &QDBusPendingCallWatcher::finished, [&] { done = true; });
  // The wait runs the event loop, which also hands over the queued signals. An error answer counts
  // as a failure, just like no answer.
  return QTest::qWaitFor([&] { return done; }, 10000) && !call.isError();
}

// Keeps the order of the list, so the tests can compare who came first as well as who is there.
std::vector<std::string> Summaries(const std::vector<Notified>& list) {
  std::vector<std::string> out;
  for (const Notified& n : list) out.push_back(n.summary.toStdString());
  return out;
}

}  // namespace

class NotificationPosterTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // NoServer counts a line logged at debug level, which has to be enabled to reach the log.
  void initTestCase() { QLoggingCategory::setFilterRules("io.mirelot.corvane.app.debug=true"); }

  // One notification, one Notify: who we are, the click action, the texts.
  void OneBanner() {
    Rig r;
    QVERIFY(r.server.registered());
    QVERIFY(r.poster);
    QVERIFY(r.poster->Post(Note("n1", "s1", "w1", "Claude", "Claude needs your permission to use Bash")));
    // Post returns before the server has seen the call, so the result is waited for.
    QTRY_COMPARE(r.server.Showing().size(), size_t(1));
    const Notified& n = r.server.notified().at(0);
    QCOMPARE(n.app_name, QString("Corvane"));
    QCOMPARE(n.app_icon, QString("corvane"));
    // A banner is never asked to replace another; the poster closes the old one with a call of its
    // own.
    QCOMPARE(n.replaces_id, 0u);
    QCOMPARE(n.summary, QString("Claude"));
    QCOMPARE(n.body, QString("main\nClaude needs your permission to use Bash"));
    QCOMPARE(n.actions.at(0), QString("default"));
    // Two strings are one action: its key and its label.
    QCOMPARE(n.actions.size(), 2);
    QCOMPARE(n.hints.value("desktop-entry").toString(), QString("corvane"));
    QCOMPARE(n.hints.value("sound-name").toString(), QString("message-new-instant"));
    QCOMPARE(n.expire_timeout, -1);
    QCOMPARE(r.poster->delivered(), (std::map<std::string, std::string>{{"s1", "n1"}}));
    // The constructor asks once, and Post does not ask again.
    QCOMPARE(r.server.capability_calls(), 1);
  }

  void Texts_data() {
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("shown");
    QTest::newRow("title and body") << true << "Done" << "all green" << "w2" << "Done" << "Tidy\nall green";
    QTest::newRow("no title: body leads") << true << "" << "all green" << "w2" << "all green" << "Tidy";
    QTest::newRow("unknown workspace") << true << "Done" << "all green" << "w9" << "Done" << "all green";
    QTest::newRow("unknown workspace, no title") << true << "" << "all green" << "w9" << "all green" << "";
    QTest::newRow("escaped for markup") << true << "a <b>" << "run <cmd> & go" << "w9" << "a <b>"
                                        << "run &lt;cmd&gt; &amp; go";
    QTest::newRow("plain server") << false << "a <b>" << "run <cmd> & go" << "w9" << "a <b>" << "run <cmd> & go";
    // An agent's controls and overrides are shown, not obeyed; the body's
    // own lines stay.
    QTest::newRow("outside text") << false << "\x1b[31mred\u202e" << "one\u2028two\r\nthree\a" << "w9"
                                  << "\u241b[31mred\ufffd" << "one\u2424two\nthree\u2407";
  }
  void Texts() {
    QFETCH(bool, markup);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, workspace);
    QFETCH(QString, summary);
    QFETCH(QString, shown);
    RecordingNotificationServer::Options options;
    if (!markup) options.capabilities = {"body", "actions"};
    Rig r(options);
    QCOMPARE(r.poster->body_markup(), std::optional<bool>(markup));
    QVERIFY(r.poster->Post(Note("n1", "s2", workspace.toStdString(), title.toStdString(), body.toStdString())));
    QTRY_COMPARE(r.server.notified().size(), size_t(1));
    QCOMPARE(r.server.notified()[0].summary, summary);
    QCOMPARE(r.server.notified()[0].body, shown);
  }

  // Which notifications get a banner. Each case is followed by one that
  // does, of s2: on the one connection calls arrive in order, so a first
  // Notify would be seen before it.
  void Rule_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("viewed");
    QTest::addColumn<QString>("session");
    QTest::addColumn<bool>("was_viewed");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("banner");
    // The cases with a banner stand beside those without, so a rule that refuses too much fails as
    // surely as one that refuses too little.
    QTest::newRow("plain") << "" << "" << "s1" << false << false << true;
    QTest::newRow("setting true") << "true" << "" << "s1" << false << false << true;
    QTest::newRow("setting false") << "false" << "" << "s1" << false << false << false;
    QTest::newRow("setting other") << "off" << "" << "s1" << false << false << true;
    QTest::newRow("setting FALSE") << "FALSE" << "" << "s1" << false << false << true;
    // The provider names the note's own session here; in the next row it names s9, which must not
    // hold back s1.
    QTest::newRow("session on screen") << "" << "s1" << "s1" << false << false << false;
    QTest::newRow("other session on screen") << "" << "s9" << "s1" << false << false << true;
    QTest::newRow("unknown session") << "" << "" << "s9" << false << false << false;
    QTest::newRow("viewed when stored") << "" << "" << "s1" << true << false << false;
    QTest::newRow("read") << "" << "" << "s1" << false << true << false;
  }
  void Rule() {
    QFETCH(QString, setting);
    QFETCH(QString, viewed);
    QFETCH(QString, session);
    QFETCH(bool, was_viewed);
    QFETCH(bool, read);
    QFETCH(bool, banner);
    Rig r({}, setting.toStdString());
    if (!viewed.isEmpty()) r.viewed = viewed.toStdString();
    v1::SessionNotification n = Note("n1", session.toStdString(), "w1", "first");
    n.set_viewed(was_viewed);
    n.set_read(read);
    QCOMPARE(r.poster->Post(n), banner);
    // A refused note must leave no trace, or it would count as its session's latest.
    QCOMPARE(r.poster->delivered().size(), size_t(banner ? 1 : 0));
    // With the setting off the s2 note would be refused as well, so this case rests on the two
    // checks above.
    if (setting == "false") return;
    r.viewed.reset();
    QVERIFY(r.poster->Post(Note("n2", "s2", "w2", "second")));
    // Two banners when the first note passed, otherwise just that of s2.
    QTRY_COMPARE(r.server.Showing().size(), size_t(banner ? 2 : 1));
    // Had a refused note been sent after all, "first" would stand at the front here.
    QCOMPARE(Summaries(r.server.notified()).front(), std::string(banner ? "first" : "second"));
  }

  // Two of one session leave one banner, whether the second comes before
  // the first one's id is known or after.
  void OneBannerPerSession() {
    Rig r;

    QVERIFY(r.poster->Post(Note("n1", "s1", "w1", "one")));
    // No event loop runs between the two posts, so the answer to the first cannot have been
    // handled. Its id is unknown to this Post, and the reply handler has to close that banner.
    QVERIFY(r.poster->Post(Note("n2", "s1", "w1", "two")));
    QTRY_COMPARE(r.server.notified().size(), size_t(2));
    QTRY_COMPARE(Summaries(r.server.Showing()), std::vector<std::string>{"two"});
    // The one closed is the first to arrive, not the one that took its place.
    QCOMPARE(r.server.closed(), std::vector<uint>{r.server.notified()[0].id});

    // The id of "two" is known by now, so this time Post itself closes the old banner before it
    // sends the new one.
    QVERIFY(r.poster->Post(Note("n3", "s1", "w1", "three")));
    QTRY_COMPARE(r.server.closed().size(), size_t(2));
    QCOMPARE(r.server.closed()[1], r.server.notified()[1].id);
    QTRY_COMPARE(Summaries(r.server.Showing()), std::vector<std::string>{"three"});
    QCOMPARE(r.poster->delivered(), (std::map<std::string, std::string>{{"s1", "n3"}}));
  }

  // Read ids close their banners only; no ids close all; a read that
  // overtakes the server's answer closes the banner once its id is known.
  void Withdraw() {
    Rig r;
    QVERIFY(r.poster->Post(Note("a", "s1", "w1", "a")));
    QVERIFY(r.poster->Post(Note("c", "s2", "w2", "c")));
    QTRY_COMPARE(r.server.Showing().size(), size_t(2));

    // "b" names no notification of this poster and is passed over without harm.
    r.poster->Withdraw({"a", "b"});
    // Checked without waiting: delivered_ changes within the call, while the server hears of the
    // close later.
    QCOMPARE(r.poster->delivered(), (std::map<std::string, std::string>{{"s2", "c"}}));
    QTRY_COMPARE(Summaries(r.server.Showing()), std::vector<std::string>{"c"});
    QCOMPARE(r.server.closed(), std::vector<uint>{r.server.notified()[0].id});

    r.poster->Withdraw({});
    QVERIFY(r.poster->delivered().empty());
    QTRY_VERIFY(r.server.Showing().empty());

    QVERIFY(r.poster->Post(Note("d", "s1", "w1", "d")));
    QVERIFY(r.poster->Post(Note("e", "s2", "w2", "e")));
    // Neither post has been answered yet, so there is no banner id to close. Withdraw just removes
    // the entry of "d", and when its id arrives the handler finds no entry for s1 and closes the
    // banner.
    r.poster->Withdraw({"d"});
    // Waits for the end state, since "d" may be on screen briefly before its close arrives.
    QTRY_COMPARE(Summaries(r.server.Showing()), std::vector<std::string>{"e"});
    QCOMPARE(r.poster->delivered(), (std::map<std::string, std::string>{{"s2", "e"}}));
    r.poster->Withdraw({});
    QTRY_VERIFY(r.server.Showing().empty());
  }

  // The stream's two notification events, as the program hands them on.
  void Follow() {
    Rig r;
    v1::Event posted;
    *posted.mutable_notification() = Note("n1", "s1", "w1");
    r.poster->Follow(StreamUpdate::Event(posted));
    // A lost connection is no reason to take banners down: the check after it still expects one.
    r.poster->Follow(StreamUpdate::Disconnected());
    QTRY_COMPARE(r.server.Showing().size(), size_t(1));
    v1::Event read;
    read.mutable_notifications_read()->add_ids("n1");
    // The event's id travels through Follow to Withdraw, which closes the banner and drops the
    // session's entry.
    r.poster->Follow(StreamUpdate::Event(read));
    QTRY_VERIFY(r.server.Showing().empty());
    QVERIFY(r.poster->delivered().empty());
  }

  // Only the default action opens, with the banner's session and
  // workspace; a dismissed banner is not closed again later.
  void Click() {
    Rig r;
    std::vector<std::pair<std::string, std::string>> opened;
    r.poster->SetOnOpen([&](const std::string& s, const std::string& w) { opened.emplace_back(s, w); });
    QVERIFY(r.poster->Post(Note("n1", "s1", "w1")));
    // No workspace on this one: the callback must still be called, with an empty string in its
    // place.
    QVERIFY(r.poster->Post(Note("n2", "s2", "")));
    QTRY_COMPARE(r.server.Showing().size(), size_t(2));
    // Calls on one connection arrive in order, so the first entry is the banner of s1 and the
    // second that of s2.
    uint first = r.server.notified()[0].id, second = r.server.notified()[1].id;

    r.server.InvokeAction(first, "reply");
    // The sum lies above both ids, so it stands for a banner this poster does not know.
    r.server.InvokeAction(first + second + 7, "default");
    r.server.Click(second);
    r.server.Click(first);
    // Signals arrive in the order sent. Two entries, s2 and then s1, show that the "reply" action
    // and the unknown id before them opened nothing.
    QTRY_COMPARE(opened.size(), size_t(2));
    QCOMPARE(opened[0], std::make_pair(std::string("s2"), std::string()));
    QCOMPARE(opened[1], std::make_pair(std::string("s1"), std::string("w1")));

    r.server.Dismiss(second);  // already gone: nothing
    // Makes sure the poster has heard that the clicked banners are gone. Otherwise the next Post
    // would still hold an id for s1 and send a close for it.
    QVERIFY(RoundTrip());
    QVERIFY(r.poster->Post(Note("n3", "s1", "w1", "again")));
    QTRY_COMPARE(Summaries(r.server.Showing()), std::vector<std::string>{"again"});
    // The banners of s1 and s2 went away on the server's side, so the poster had no cause to close
    // one.
    QVERIFY(r.server.closed().empty());
  }

  // A server that never answers: Post returns at once, no banner, the
  // failure is logged when the time limit passes, and nothing is left to
  // close; a poster destroyed with calls in flight waits for none.
  void ServerNeverAnswers() {
    LogCapture log;
    RecordingNotificationServer::Options options;
    options.answer = false;
    // A short limit, so that the failure is logged well within the 5 seconds QTRY_VERIFY waits by
    // default; kCallTimeout is just as long as that.
    Rig r(options, "", std::chrono::milliseconds(300));
    QVERIFY(r.poster->Post(Note("n1", "s1", "w1")));
    // The call did arrive; it is the answer that stays out.
    QTRY_COMPARE(r.server.notified().size(), size_t(1));
    // The expired limit comes back as an error other than ServiceUnknown, so it is logged as a
    // failed post and not as a skipped banner.
    QTRY_VERIFY(log.lines().filter("post notification: ").size() == 1);
    QVERIFY(r.server.Showing().empty());
    r.server.SetAnswer(true);
    // s1 still has n1 as its latest, but without a banner id, so this Post has nothing to close
    // and replaces the entry.
    QVERIFY(r.poster->Post(Note("n2", "s1", "w1", "later")));
    QTRY_COMPARE(Summaries(r.server.Showing()), std::vector<std::string>{"later"});
    QVERIFY(r.server.closed().empty());

    r.server.SetAnswer(false);
    QVERIFY(r.poster->Post(Note("n3", "s2", "w2")));
    // Destroys the poster while the Notify for n3 is unanswered; its watcher goes with it.
    r.poster.reset();
    // The call had already been sent, so the server still receives it as the third, though nobody
    // is left to hear the answer.
    QTRY_COMPARE(r.server.notified().size(), size_t(3));
  }

  // Nobody owns the service name: skipped at debug level.
  void NoServer() {
    LogCapture log;
    // Built by hand and not with Rig, which would start a server and wait for its capabilities.
    DaemonState state({});
    Fill(state);
    std::optional<std::string> viewed;
    auto poster = NotificationPoster::Create(state, [&] { return viewed; });
    // The bus itself is connected, so there is a poster; the missing service shows only when a
    // call fails.
    QVERIFY(poster);
    QVERIFY(poster->Post(Note("n1", "s1", "w1")));
    // Exactly one line, although two calls fail: the capabilities request drops its error in
    // silence.
    QTRY_COMPARE(log.Count("banner skipped: notifications are not allowed"), 1);
    QVERIFY(log.lines().filter("post notification").isEmpty());
  }

  void NoBus() {
    LogCapture log;
    DaemonState state({});
    // The socket path does not exist, which gives a connection object that is not connected.
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
    QVERIFY(!none.isConnected());
    // The empty provider is never called, since Create returns null before it builds a poster.
    QVERIFY(!NotificationPoster::Create(state, {}, none));
    QCOMPARE(log.lines().filter("no notification banners: no session bus").size(), 1);
    // connectToBus keeps the connection under its name until it is removed, so the test takes
    // "none" away again.
    QDBusConnection::disconnectFromBus("none");
  }
};

// Supplies the event loop that D-Bus answers and the QTRY waits depend on, without needing a
// display.
QTEST_GUILESS_MAIN(NotificationPosterTest)
#include "notification_poster_test.moc"
