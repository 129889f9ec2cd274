// The launch of a pane's terminal, as the terminal's command line gets it,
// and which session of a workspace is still alive.
#include "app/Corvane/State/pane_launcher.h"

#include <QTest>

#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"

using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonState;
using corvane::state::PaneLauncher;
using corvane::state::SessionToShow;
using corvane::vitrel::SurfaceLaunch;
using corvane::vitrel::TerminalLaunch;
namespace v1 = corvane::v1;

namespace {

// One session of a test row. The status is a plain int so that a row can hold a number the enum
// does not name; seconds is the creation time.
struct Made {
  std::string id;
  int status;
  int64_t seconds;
};

// Puts the row's sessions into workspace w1 and adds an idle one in w2, all in a single snapshot.
// The extra one is newer than those of the rows (99 against at most 5) and alive, so if
// SessionToShow ignored the workspace it would return "zzzzother" and the rows would fail.
void Fill(DaemonState& state, const std::vector<Made>& sessions) {
  v1::Snapshot snapshot;
  for (const Made& m : sessions) {
    v1::Session* s = snapshot.add_sessions();
    s->set_id(m.id);
    s->set_workspace_id("w1");
    s->set_status(static_cast<v1::SessionStatus>(m.status));
    s->mutable_created_at()->set_seconds(m.seconds);
  }
  v1::Session* other = snapshot.add_sessions();
  other->set_id("zzzzother");
  other->set_workspace_id("w2");
  other->set_status(v1::SESSION_STATUS_IDLE);
  other->mutable_created_at()->set_seconds(99);
  state.Apply(StreamUpdate::Snapshot(snapshot));
}

}  // namespace

// Makes the vector a meta type, so that addColumn and QFETCH can carry it. The macro has to stand
// outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(std::vector<Made>)

class PaneLauncherTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Whatever the id and the folder hold, the child gets exactly attach and
  // the id, in exactly that folder, with exactly the two variables; the
  // command line quotes every word so that sh hands them over unchanged.
  void Launch_data() {
    QTest::addColumn<QString>("orvik");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("command");
    QTest::newRow("plain") << "/opt/corvane/orvik" << "abcdefghijkl" << "/home/u/api"
                           << "'/opt/corvane/orvik' 'attach' 'abcdefghijkl'";
    QTest::newRow("spaces") << "/opt/My Apps/orvik" << "abcdefghijkl" << "/home/u/my project"
                            << "'/opt/My Apps/orvik' 'attach' 'abcdefghijkl'";
    // Inside single quotes sh has no escape, so a quote is written by closing them, adding an
    // escaped quote and opening them again: ab'cd becomes 'ab'\''cd'. The C++ literal doubles the
    // backslash.
    QTest::newRow("quote") << "/o'k/orvik" << "ab'cd" << "/home/u/it's"
                           << "'/o'\\''k/orvik' 'attach' 'ab'\\''cd'";
    // An empty id must still come out as a quoted empty word; otherwise attach would get no
    // argument at all.
    QTest::newRow("empty") << "/orvik" << "" << "" << "'/orvik' 'attach' ''";
  }
  void Launch() {
    QFETCH(QString, orvik);
    QFETCH(QString, session);
    QFETCH(QString, folder);
    QFETCH(QString, command);
    // Gives the test process a conflicting value, so the checks below would notice a launch that
    // took the variable from its surroundings.
    qputenv("ORVIK_CLIENT", "someone-else");
    PaneLauncher launcher{orvik.toStdString()};
    TerminalLaunch launch = launcher.Launch(session.toStdString(), folder.toStdString());
    // Names the two variables in the opposite order to Launch, so the comparison holds only while
    // their order does not matter to TerminalLaunch.
    TerminalLaunch want{orvik.toStdString(),
                        {"attach", session.toStdString()},
                        {{"ORVIK_CHANNEL", corvane::orvikclient::CurrentChannel()}, {"ORVIK_CLIENT", "app"}},
                        folder.toStdString(),
                        true};
    QVERIFY(launch == want);
    SurfaceLaunch run(launch);
    QCOMPARE(QString::fromStdString(run.command), command);
    using Env = std::vector<std::pair<std::string, std::string>>;
    // This is a comparison of vectors, so order and count matter: ORVIK_CHANNEL comes first, and a
    // third variable would fail the test.
    QVERIFY(run.environment ==
            (Env{{"ORVIK_CHANNEL", corvane::orvikclient::CurrentChannel()}, {"ORVIK_CLIENT", "app"}}));
    QCOMPARE(QString::fromStdString(run.working_directory), folder);
  }

  // Newest first, the first one neither exited nor lost; ties on the
  // creation time go by id. Sessions of other workspaces never count.
  void SessionToShow_data() {
    QTest::addColumn<std::vector<Made>>("sessions");
    QTest::addColumn<QString>("shown");
    constexpr int kWorking = v1::SESSION_STATUS_WORKING, kExited = v1::SESSION_STATUS_EXITED,
                  kLost = v1::SESSION_STATUS_LOST;
    // The two newer sessions have ended, so the search must go past both to reach the oldest.
    QTest::newRow("working then ended") << std::vector<Made>{{"a", kWorking, 1}, {"b", kExited, 2}, {"c", kLost, 3}}
                                        << "a";
    // An empty text in the shown column stands for no session, which works because no row uses an
    // empty id.
    QTest::newRow("all ended") << std::vector<Made>{{"a", kExited, 1}, {"b", kLost, 2}} << "";
    QTest::newRow("none") << std::vector<Made>{} << "";
    // The ids are listed out of order and the creation times are equal, so "c" can win only as the
    // highest id, not as the last one listed.
    QTest::newRow("same time") << std::vector<Made>{{"b", kWorking, 5}, {"c", kWorking, 5}, {"a", kWorking, 5}}
                               << "c";
    // Status 42 counts as alive, so "b" at 2 s wins over "a" at 1 s; "c" is the oldest and is not
    // reached.
    QTest::newRow("unknown status") << std::vector<Made>{{"a", kWorking, 1}, {"b", 42, 2}, {"c", 0, 0}} << "b";
  }
  void SessionToShow() {
    QFETCH(std::vector<Made>, sessions);
    QFETCH(QString, shown);
    DaemonState state(std::chrono::system_clock::now());
    Fill(state, sessions);
    // The leading :: is needed: inside this class the plain name means the test slot, which hides
    // the function under test.
    std::optional<std::string> got = ::SessionToShow("w1", state);
    // Compares presence first. A failed QCOMPARE returns from the slot, so a missing or unwanted
    // result is caught here, and the id is read only when there is one.
    QCOMPARE(got.has_value(), !shown.isEmpty());
    if (got) QCOMPARE(QString::fromStdString(*got), shown);
  }
};

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(PaneLauncherTest)
#include "pane_launcher_test.moc"
