// The viewed session: the rule as a table; the tracker's coalescing, order,
// change-only sends, failures and quit with the recording commands; its
// window facts from a real offscreen window; its report through the real
// daemon commands.
#include "app/Corvane/State/viewed_tracker.h"

#include <google/protobuf/util/json_util.h>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <memory>

#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Tests/log_capture.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane::state;
using orvikclient_test::LogCapture;
namespace errs = corvane::errs;

Q_DECLARE_METATYPE(ViewedInput)

namespace {

// An input under which s1 of w1 is on screen.
ViewedInput Viewing(const std::string& session = "s1") {
  ViewedInput in;
  in.app_active = true;
  in.window_key = true;
  in.window_visible = true;
  in.selected_workspace = "w1";
  in.focused_surface_session = session;
  in.focused_surface_is_selected_tab = true;
  in.focused_surface_workspace = "w1";
  return in;
}

// The workspaces as orvik lists them.
corvane::v1::ListWorkspacesResponse Workspaces(const orvikclient_test::TestHome& home) {
  corvane::v1::ListWorkspacesResponse ls;
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = true;
  std::string json = home.Orvik({"ws", "ls", "-a", "--json"}).out.toStdString();
  if (!google::protobuf::util::JsonStringToMessage(json, &ls, options).ok()) qWarning("not a listing: %s", json.c_str());
  return ls;
}

// The workspace's last_viewed_at in seconds, 0 when it has none.
int64_t LastViewed(const orvikclient_test::TestHome& home, const std::string& workspace) {
  corvane::v1::ListWorkspacesResponse ls = Workspaces(home);
  for (const auto& w : ls.workspaces()) {
    if (w.id() == workspace) return w.last_viewed_at().seconds();
  }
  return -1;
}

// Lets the queued evaluation and the replies' deliveries run, for checks
// that something did not happen.
void Settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

QStringList Sent(const RecordingCommands& fake) {
  QStringList out;
  for (const auto& c : fake.calls()) out << QString::fromStdString(c.args.at(0));
  return out;
}

// A tracker over an input the test changes, sending to the recording fake.
struct Fixture {
  ViewedInput in;
  RecordingCommands fake;
  std::unique_ptr<ViewedTracker> tracker = std::make_unique<ViewedTracker>(
      [this] { return in; }, [this](std::optional<std::string> s) { return fake.SetViewed(std::move(s)); });
};

}  // namespace

class ViewedTrackerTest : public QObject {
  Q_OBJECT

 private slots:
  void Rule_data() {
    QTest::addColumn<ViewedInput>("input");
    QTest::addColumn<QString>("viewed");
    ViewedInput in = Viewing();
    QTest::newRow("all hold") << in << "s1";
    in = Viewing();
    in.window_key = false;
    in.palette_key = true;
    QTest::newRow("palette over the main window") << in << "s1";
    in.palette_key = false;
    QTest::newRow("another window has the focus") << in << "";
    in = Viewing();
    in.app_active = false;
    QTest::newRow("application not active") << in << "";
    in = Viewing();
    in.window_visible = false;
    QTest::newRow("minimised or not exposed") << in << "";
    in = Viewing();
    in.focused_surface_is_selected_tab = false;
    QTest::newRow("not the selected tab") << in << "";
    in = Viewing();
    in.selected_workspace = "w2";
    QTest::newRow("terminal of another workspace than the selected one") << in << "";
    in = Viewing();
    in.selected_workspace.reset();
    QTest::newRow("selection is not a workspace") << in << "";
    in = Viewing();
    in.focused_surface_workspace.reset();
    in.selected_workspace.reset();
    QTest::newRow("no workspace on either side") << in << "";
    in = Viewing();
    in.focused_surface_session.reset();
    QTest::newRow("no terminal has the focus") << in << "";
    QTest::newRow("no window, page or sidebar") << ViewedInput{} << "";
  }
  void Rule() {
    QFETCH(ViewedInput, input);
    QFETCH(QString, viewed);
    QCOMPARE(QString::fromStdString(ViewedRule::ViewedSession(input).value_or("")), viewed);
  }

  // Changes within one turn lead to one evaluation after it; a change and
  // its undoing within one turn send nothing; an unchanged answer is not
  // sent again.
  void OneReportPerTurn() {
    Fixture f;
    f.tracker->Refresh();
    f.in.app_active = true;
    f.tracker->Refresh();
    f.in = Viewing();
    f.in.focused_surface_session = "s0";
    f.tracker->Refresh();
    f.in = Viewing();
    f.tracker->Refresh();
    QVERIFY(f.tracker->scheduled());
    QVERIFY(f.fake.calls().empty());
    QTRY_COMPARE(Sent(f.fake), QStringList{"s1"});
    QVERIFY(f.fake.Answer(0));

    f.in = Viewing("s2");
    f.tracker->Refresh();
    f.in = Viewing("s1");
    f.tracker->Refresh();
    Settle();
    f.tracker->Refresh();
    f.tracker->Flush();
    Settle();
    QCOMPARE(Sent(f.fake), QStringList{"s1"});

    f.in.window_visible = false;
    f.tracker->Refresh();
    QTRY_COMPARE(Sent(f.fake), (QStringList{"s1", "<none>"}));
    f.in.app_active = false;
    f.tracker->Refresh();
    Settle();
    QCOMPARE(f.fake.calls().size(), 2u);
  }

  // A send waits for the reply to the one before it; answers reach the
  // daemon in the order they were evaluated.
  void SendsInOrder() {
    Fixture f;
    f.in = Viewing("s1");
    f.tracker->Refresh();
    QTRY_COMPARE(Sent(f.fake), QStringList{"s1"});
    f.in = ViewedInput{};
    f.tracker->Refresh();
    Settle();
    f.in = Viewing("s2");
    f.tracker->Refresh();
    Settle();
    QCOMPARE(Sent(f.fake), QStringList{"s1"});
    QVERIFY(f.fake.Answer(0));
    QTRY_COMPARE(Sent(f.fake), (QStringList{"s1", "<none>"}));
    Settle();
    QCOMPARE(f.fake.calls().size(), 2u);
    QVERIFY(f.fake.Answer(1));
    QTRY_COMPARE(Sent(f.fake), (QStringList{"s1", "<none>", "s2"}));
  }

  void Failures() {
    Fixture f;
    LogCapture log;
    f.in = Viewing("s1");
    f.tracker->Refresh();
    QTRY_COMPARE(f.fake.calls().size(), 1u);
    // An ordinary failure: sent again at the next trigger though unchanged.
    QVERIFY(f.fake.Fail(0, errs::New("boom")));
    QTRY_COMPARE(log.Count("set viewed: boom"), 1);
    f.tracker->Refresh();
    QTRY_COMPARE(Sent(f.fake), (QStringList{"s1", "s1"}));

    // The daemon away: kept as sent, repeated only by Resend.
    QVERIFY(f.fake.Fail(1, DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError()));
    QTRY_COMPARE(log.Count("set viewed: daemon not reachable or too old"), 1);
    f.tracker->Refresh();
    Settle();
    QCOMPARE(f.fake.calls().size(), 2u);
    f.tracker->Resend();
    QTRY_COMPARE(Sent(f.fake), (QStringList{"s1", "s1", "s1"}));
    QVERIFY(f.fake.Fail(2, DaemonError{DaemonError::Kind::kTooOld, {}}.ToError()));
    QTRY_COMPARE(log.Count("set viewed: daemon not reachable or too old"), 2);

    // A failure of an answer already superseded leaves the newer one be.
    f.tracker->Resend();
    QTRY_COMPARE(f.fake.calls().size(), 4u);
    f.in = Viewing("s2");
    f.tracker->Refresh();
    Settle();
    QVERIFY(f.fake.Fail(3, errs::New("late")));
    QTRY_COMPARE(Sent(f.fake).last(), QString("s2"));
    QVERIFY(f.fake.Answer(4));
    f.tracker->Refresh();
    Settle();
    QCOMPARE(f.fake.calls().size(), 5u);
  }

  // Quit: after the send in flight, one "no session"; its end, failed or
  // not, completes the quit once; nothing is evaluated afterwards.
  void ClearForQuit() {
    Fixture f;
    f.in = Viewing("s1");
    f.tracker->Refresh();
    QTRY_COMPARE(f.fake.calls().size(), 1u);
    int done = 0;
    f.tracker->ClearForQuit([&] { ++done; });
    Settle();
    QCOMPARE(f.fake.calls().size(), 1u);
    QVERIFY(f.fake.Answer(0));
    QTRY_COMPARE(Sent(f.fake), (QStringList{"s1", "<none>"}));
    QCOMPARE(done, 0);
    f.in = Viewing("s2");
    f.tracker->Refresh();
    f.tracker->Resend();
    QVERIFY(!f.tracker->scheduled());
    QVERIFY(f.fake.Fail(1, errs::New("daemon gone")));
    QTRY_COMPARE(done, 1);
    f.tracker->Flush();
    Settle();
    QCOMPARE(f.fake.calls().size(), 2u);
    QCOMPARE(done, 1);
  }

  // A refresh of the quitting turn is not evaluated; a quit callback may
  // destroy the tracker.
  void ClearForQuitFirstInTurn() {
    Fixture f;
    f.in = Viewing("s1");
    f.tracker->Refresh();
    bool done = false;
    f.tracker->ClearForQuit([&] {
      done = true;
      f.tracker.reset();
    });
    QTRY_COMPARE(Sent(f.fake), QStringList{"<none>"});
    QVERIFY(f.fake.Answer(0));
    QTRY_VERIFY(done);
    QVERIFY(f.tracker == nullptr);
    Settle();
  }

  // The window facts of a real window as it is shown, activated,
  // minimised, restored, covered by its menu or by another window, and
  // hidden.
  void FollowsTheWindow() {
    QWindow window;
    window.resize(200, 100);
    Fixture f;
    f.tracker = std::make_unique<ViewedTracker>(
        [&] {
          ViewedInput in = Viewing("s1");
          ViewedInput facts = ViewedWindowFacts(&window, false);
          in.app_active = facts.app_active;
          in.window_key = facts.window_key;
          in.window_visible = facts.window_visible;
          return in;
        },
        [&](std::optional<std::string> s) { return f.fake.SetViewed(std::move(s)); });
    f.tracker->Start(&window);
    f.tracker->Start(&window);
    QTRY_COMPARE(Sent(f.fake), QStringList{"<none>"});
    QVERIFY(f.fake.Answer(0));

    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_COMPARE(Sent(f.fake), (QStringList{"<none>", "s1"}));
    QVERIFY(f.fake.Answer(1));
    window.showMinimized();
    QTRY_COMPARE(Sent(f.fake), (QStringList{"<none>", "s1", "<none>"}));
    QVERIFY(f.fake.Answer(2));
    window.showNormal();
    window.requestActivate();
    QTRY_COMPARE(Sent(f.fake).size(), 4);
    QCOMPARE(Sent(f.fake).last(), QString("s1"));
    QVERIFY(f.fake.Answer(3));

    // A menu of the window open over it keeps the answer; another window
    // with the focus does not.
    QWindow menu;
    menu.setFlags(Qt::Popup);
    menu.setTransientParent(&window);
    menu.resize(50, 50);
    menu.show();
    menu.requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), &menu);
    Settle();
    QCOMPARE(f.fake.calls().size(), 4u);
    menu.hide();
    QWindow other;
    other.resize(50, 50);
    other.show();
    other.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_COMPARE(Sent(f.fake).size(), 5);
    QCOMPARE(Sent(f.fake).last(), QString("<none>"));
    QVERIFY(f.fake.Answer(4));
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_COMPARE(Sent(f.fake).size(), 6);
    QCOMPARE(Sent(f.fake).last(), QString("s1"));
    QVERIFY(f.fake.Answer(5));

    window.hide();
    QTRY_COMPARE(Sent(f.fake).size(), 7);
    QCOMPARE(Sent(f.fake).last(), QString("<none>"));
    QVERIFY(f.fake.Answer(6));
    Settle();
    QCOMPARE(f.fake.calls().size(), 7u);
  }

  void NoWindowNoFacts() { QCOMPARE(ViewedWindowFacts(nullptr, true), ViewedInput{}); }

  // Through the real commands to orvikd: a session it does not know is
  // refused and sent again at the next trigger; a real one reaches it (its
  // workspace is marked viewed); the quit's report completes.
  void RealDaemon() {
    orvikclient_test::TestHome home;
    home.StartDaemon();
    auto conn = corvane::orvikclient::DaemonConnection::Open(home.Socket(), corvane::orvikclient::AppVersion());
    DaemonCommands commands([conn]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
      return conn;
    });
    LogCapture log;
    int sends = 0;
    ViewedInput in = Viewing("no-such-session");
    ViewedTracker tracker([&] { return in; },
                          [&](std::optional<std::string> s) {
                            ++sends;
                            return commands.SetViewed(std::move(s));
                          });
    auto refused = [&] {
      int n = 0;
      for (const QString& line : log.lines()) n += line.startsWith("set viewed: ");
      return n;
    };
    tracker.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(refused(), 1, 60000);
    QVERIFY2(!log.lines().contains("set viewed: daemon not reachable or too old"), qPrintable(log.lines().join("\n")));
    tracker.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(refused(), 2, 60000);
    QCOMPARE(sends, 2);

    auto project = commands.AddProject(home.InitRepo("repo").toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(project.isFinished(), 60000);
    QVERIFY(project.result().ok());
    corvane::v1::ListWorkspacesResponse ls = Workspaces(home);
    QCOMPARE(ls.workspaces_size(), 1);
    std::string ws = ls.workspaces(0).id();
    auto shell = commands.CreateShell(ws, std::nullopt, std::nullopt, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(shell.isFinished(), 60000);
    QVERIFY(shell.result().ok());
    QCOMPARE(LastViewed(home, ws), 0);

    in = Viewing(*shell.result());
    in.selected_workspace = in.focused_surface_workspace = ws;
    tracker.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(sends, 3, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(LastViewed(home, ws) > 0, 60000);
    QCOMPARE(refused(), 2);

    bool done = false;
    tracker.ClearForQuit([&] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    QCOMPARE(sends, 4);
    QCOMPARE(refused(), 2);
  }
};

QTEST_MAIN(ViewedTrackerTest)
#include "viewed_tracker_test.moc"
