// A pane's terminal against the real orvikd in a home of its own: started
// from the launch description it attaches to a shell session and shows
// what the shell prints; a drop types an escaped path and stores a file,
// both seen by the shell inside.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

#include "app/Corvane/Panes/pane_drop.h"
#include "app/Corvane/Panes/recording_kill_prompter.h"
#include "app/Corvane/Panes/tab_closer.h"
#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/display_title.h"
#include "app/Corvane/State/pane_launcher.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Tests/json_message.h"
#include "app/OrvikClient/Tests/test_home.h"
#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Sources/terminal_app.h"

using corvane::orvikclient::AppVersion;
using corvane::orvikclient::DaemonConnection;
using corvane::panes::DeliverDrop;
using corvane::panes::PaneAlert;
using corvane::panes::RecordingKillPrompter;
using corvane::panes::TabCloseCommands;
using corvane::panes::TabClosePage;
using corvane::panes::TabCloser;
using corvane::panes::SessionSurface;
using corvane::state::DaemonCommands;
using corvane::state::DaemonState;
using corvane::state::PaneLauncher;
using corvane::vitrel::DropItem;
using corvane::vitrel::LoadedConfig;
using corvane::vitrel::LoadOptions;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalConfig;
using corvane::vitrel::TerminalSurfaceView;
using orvikclient_test::FromJson;
using orvikclient_test::TestHome;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

// Milliseconds. Long, since these waits depend on real processes; a wait ends as soon as its
// condition holds.
constexpr int kWait = 60000;

template <typename T>
T Await(QFuture<T> future) {
  // Keeps the event loop running while the command is under way, which blocking in result() would
  // not. After two minutes the whole run is aborted, as there is no value to return.
  if (!QTest::qWaitFor([&] { return future.isFinished(); }, 120000)) qFatal("a daemon command never finished");
  return future.result();
}

std::unique_ptr<TerminalApp> App() {
  TerminalApp::Options o;
  // Cuts the app off from the desktop it runs on: no theme, a D-Bus connection under a name that
  // was never opened and so is not connected, and a default configuration in place of any file.
  o.theme_enabled = false;
  o.bus = QDBusConnection(QStringLiteral("none"));
  o.load = [](const LoadOptions&) -> errs::Result<LoadedConfig> { return LoadedConfig{TerminalConfig{}, {}}; };
  return std::make_unique<TerminalApp>(std::move(o));
}

// The screen's rows joined by newlines, trailing blanks dropped.
QString ScreenText(TerminalSurfaceView& view) {
  // Starts at the top of the screen, not of the scrollback, so text that has scrolled away is not
  // found.
  corvane::vitrel::Lines lines(view.surface()->Terminal());
  QString text;
  for (int64_t line = lines.ScreenTop(); line < lines.End(); ++line) {
    QString row;
    for (int col = 0; col < lines.Cols(); ++col) {
      uint32_t ch = lines.Char({line, col});
      // Cells holding no printable character, such as 0, become blanks, so that the text after
      // them keeps its column.
      row += ch >= 0x20 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch), 1) : QStringLiteral(" ");
    }
    while (row.endsWith(' ')) row.chop(1);
    // Every row ends in a newline, so searching for a text between two newlines demands a row that
    // holds nothing else. The topmost row has no newline before it and cannot match such a search.
    text += row + '\n';
  }
  return text;
}

// The processes of this home whose command line is exactly args.
std::vector<QString> ProcessesRunning(const TestHome& home, const QList<QByteArray>& args) {
  std::vector<QString> pids;
  // The home tells this test's processes from others with the same command line, such as those of
  // another run.
  QByteArray want_home = "HOME=" + home.Path().toUtf8();
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    QFile cmdline("/proc/" + entry + "/cmdline");
    QFile environ("/proc/" + entry + "/environ");
    // Passes over entries that are no processes, processes that have just ended and those this
    // user may not read.
    if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) continue;
    QList<QByteArray> words = cmdline.readAll().split('\0');
    // The arguments are each ended by a zero byte, so splitting sleep 300 gives "sleep", "300" and
    // an empty word, which would spoil the comparison.
    if (!words.isEmpty() && words.last().isEmpty()) words.removeLast();
    if (words == args && environ.readAll().split('\0').contains(want_home)) pids.push_back(entry);
  }
  return pids;
}

QList<QByteArray> EnvironOf(const QString& pid) {
  QFile environ("/proc/" + pid + "/environ");
  if (!environ.open(QIODevice::ReadOnly)) return {};
  return environ.readAll().split('\0');
}

}  // namespace

// The tests share one home, daemon, workspace and first session, and run in the order written. The
// last one ends that session's shell, so a test that needs it has to come before.
class PaneSessionDaemonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    home_ = std::make_unique<TestHome>("corvane-pane");
    home_->StartDaemon();
    QString repo = home_->InitRepo("repo");
    auto conn = DaemonConnection::Open(home_->Socket(), AppVersion());
    // Every command gets the one connection opened above.
    commands_ = std::make_unique<DaemonCommands>(
        [conn]() -> errs::Result<std::shared_ptr<DaemonConnection>> { return conn; });
    auto project = Await(commands_->AddProject(repo.toStdString()));
    QVERIFY2(project.ok(), project.error().message().c_str());
    auto listed = FromJson<v1::ListWorkspacesResponse>(home_->Orvik({"ws", "ls", "-a", "--json"}).out);
    // Adding the project is expected to bring exactly one workspace, which the sessions of all
    // tests then use.
    QCOMPARE(listed.workspaces_size(), 1);
    workspace_ = listed.workspaces(0);
    auto shell = Await(commands_->CreateShell(workspace_.id(), std::nullopt, std::nullopt, std::nullopt));
    QVERIFY2(shell.ok(), shell.error().message().c_str());
    session_ = *shell;

    app_ = App();
    PaneLauncher launcher{ORVIK_BIN};
    auto* view = new TerminalSurfaceView(app_.get(), launcher.Launch(session_, workspace_.path()));
    surface_ = std::make_unique<SessionSurface>("t1", session_, view, nullptr);
    surface_->resize(1100, 500);
    surface_->show();
    // The tests use view->surface() without checking it, so a terminal that did not start stops
    // the run here.
    QVERIFY(view->surface() != nullptr);
  }

  void cleanupTestCase() {
    // The terminal goes first and the home last, so that the attached child and the commands do
    // not lose their daemon while still in use.
    surface_.reset();
    commands_.reset();
    home_.reset();
  }

  // The child is orvik attach <id> with the two variables, in the
  // workspace's folder, and the shell of the session answers through it.
  void AttachesAndShows() {
    TerminalSurfaceView& view = *surface_->terminal();
    QList<QByteArray> args{ORVIK_BIN, "attach", QByteArray::fromStdString(session_)};
    std::vector<QString> attach;
    // The assignment inside the condition keeps the listing that satisfied it, so attach[0] exists
    // below. An exact command line also waits out the moment before the child has become orvik.
    QTRY_VERIFY_WITH_TIMEOUT((attach = ProcessesRunning(*home_, args)).size() == 1, kWait);
    QList<QByteArray> env = EnvironOf(attach[0]);
    QVERIFY(env.contains("ORVIK_CLIENT=app"));
    QVERIFY(env.contains("ORVIK_CHANNEL=" + QByteArray::fromStdString(corvane::orvikclient::CurrentChannel())));
    // The kernel gives the folder with links resolved, so the workspace's path has to be made
    // canonical too.
    QCOMPARE(QFile::symLinkTarget("/proc/" + attach[0] + "/cwd"), QDir(QString::fromStdString(workspace_.path())).canonicalPath());

    // The typed line shows $((6*7)) and only the shell's answer contains 42, so the echo of the
    // input cannot pass for the output.
    QVERIFY(view.surface()->Send("echo pane-$((6*7))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("\npane-42\n"), kWait);
  }

  // A path with a space is typed escaped, so the shell reads one word; a
  // stored file's path is typed by the daemon and the file holds the bytes.
  void DropReachesTheShell() {
    TerminalSurfaceView& view = *surface_->terminal();
    QString file = home_->Path() + "/a b.txt";
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    // Unset means that the drop has not reported yet; an empty list means it reported and had
    // nothing to complain of. It is cleared before each drop, so an earlier report cannot end a
    // later wait.
    std::optional<std::vector<PaneAlert>> alerts;
    auto drop = [&](std::vector<DropItem> items) {
      alerts.reset();
      DeliverDrop(surface_.get(), std::move(items), *commands_, [&](std::vector<PaneAlert> a) { alerts = a; });
    };

    // No return is sent, so the command stays on the line and the dropped path becomes its
    // argument.
    QVERIFY(view.surface()->Send("printf '<%s>\\n' "));
    // The drop waits until the command is on screen, to be sure the path lands after it.
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("printf '<%s>\\n'"), kWait);
    drop({DropItem::Path(file)});
    QTRY_VERIFY_WITH_TIMEOUT(alerts.has_value(), kWait);
    QCOMPARE(*alerts, std::vector<PaneAlert>{});
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("a\\ b.txt"), kWait);
    QVERIFY(view.surface()->Send("\r"));
    // printf repeats its format for each argument. An unescaped blank would give two rows, one
    // ending in a> and one reading <b.txt>; a single pair of brackets round the full path proves
    // it was one word.
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("<" + file + ">"), kWait);

    QVERIFY(view.surface()->Send("cat "));
    // Looks for the prompt as well, of root or of an ordinary user, since the word alone could
    // match other text on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("# cat") || ScreenText(view).contains("$ cat"), kWait);
    // Mixes a refused item with a good one: the first must yield the only alert, and the second
    // must still be stored.
    drop({DropItem::TooLarge("huge.iso"), DropItem::Store("note.txt", "stored-bytes-7\n")});
    QTRY_VERIFY_WITH_TIMEOUT(alerts.has_value(), kWait);
    QCOMPARE(*alerts, (std::vector<PaneAlert>{{"Could not attach the file", "huge.iso is larger than 16 MiB"}}));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("/attachments/"), kWait);
    QVERIFY(view.surface()->Send("\r"));
    // cat prints the stored file, so the bytes have gone to the daemon and come back by way of the
    // path it typed.
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("\nstored-bytes-7\n"), kWait);
    // The count of attachments under way is back at zero once the file has arrived.
    QCOMPARE(surface_->attaching(), 0);
  }

  // A shell running a program asks first, and Cancel leaves it running;
  // Kill ends and closes the session. A tab whose terminal has exited is
  // closed without a question.
  void CloseAsksThenKills() {
    // A session of its own, so that killing it leaves the first one for the last part of this
    // test.
    auto busy = Await(commands_->CreateShell(workspace_.id(), std::nullopt, std::nullopt, std::nullopt));
    QVERIFY(busy.ok());
    PaneLauncher launcher{ORVIK_BIN};
    SessionSurface second("t2", *busy, new TerminalSurfaceView(app_.get(), launcher.Launch(*busy, workspace_.path())),
                          nullptr);
    second.resize(800, 400);
    second.show();
    QVERIFY(second.terminal()->surface()->Send("sleep 300\r"));
    // The program must be running before the close, or the shell might count as idle.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesRunning(*home_, {"sleep", "300"}).empty(), kWait);

    DaemonState state(std::chrono::system_clock::now());
    // Nothing feeds this mirror from the daemon, so it is refreshed by hand from the command
    // line's listing whenever the test needs the present state.
    auto mirror = [&] {
      v1::Snapshot snapshot;
      auto listed = FromJson<v1::ListSessionsResponse>(home_->Orvik({"ls", "-a", "--json"}).out);
      for (const auto& s : listed.sessions()) *snapshot.add_sessions() = s;
      *snapshot.add_workspaces() = workspace_;
      state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot));
    };
    mirror();
    QVERIFY(state.sessions().count(*busy) == 1);
    RecordingKillPrompter prompter;
    QWidget window;
    std::vector<std::string> shown;
    TabCloser closer(state, TabCloseCommands::Of(*commands_),
                     TabClosePage{[&](const std::string&, const std::string& tab) {
                                    return tab == "t1" && surface_->has_exited();
                                  },
                                  [&]() -> QWidget* { return &window; },
                                  [&](const std::string& m, const errs::Error& e) { shown.push_back(m + ": " + e.message()); }},
                     &prompter);
    v1::TabItem tab;
    tab.set_id("t2");
    tab.set_session_id(*busy);
    int ended = 0;
    std::string where = corvane::state::WorkspaceTitle(workspace_);
    // Closes the same tab twice, first answering Cancel and then Kill.
    for (bool kill : {false, true}) {
      closer.CloseTab(tab, workspace_.id(), [&] { ++ended; });
      QTRY_VERIFY_WITH_TIMEOUT(prompter.Open() == 1, kWait);
      // Either wording is accepted: the question may name the running program or just the shell.
      QVERIFY2(prompter.asked.back().text == "Kill sleep in " + where + "?" ||
                   prompter.asked.back().text == "Kill shell in " + where + "?",
               prompter.asked.back().text.c_str());
      prompter.AnswerNext(kill);
      if (!kill) {
        // After Cancel the end is reported by the time the answer returns, and the session is
        // still listed. After Kill the end comes later, hence the wait after the loop.
        QCOMPARE(ended, 1);
        mirror();
        QVERIFY(state.sessions().count(*busy) == 1);
      }
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended, 2, kWait);
    QVERIFY(shown.empty());
    // The comma refreshes the mirror on every try, as the state would otherwise never change
    // during the wait.
    QTRY_VERIFY_WITH_TIMEOUT((mirror(), state.sessions().count(*busy) == 0), kWait);

    // Leaving the shell ends the attached child too, which is what has_exited waits for.
    QVERIFY(surface_->terminal()->surface()->Send("exit\r"));
    QTRY_VERIFY_WITH_TIMEOUT(surface_->has_exited(), kWait);
    mirror();
    v1::TabItem first;
    first.set_id("t1");
    first.set_session_id(session_);
    closer.CloseTab(first, workspace_.id(), [&] { ++ended; });
    QTRY_COMPARE_WITH_TIMEOUT(ended, 3, kWait);
    // Still the two questions from the loop: closing the exited tab asked nothing.
    QCOMPARE(prompter.asked.size(), size_t(2));
    QVERIFY(shown.empty());
    mirror();
    // Looked at once, without a wait: the session has to be gone by the time the close reports its
    // end.
    QVERIFY(state.sessions().count(session_) == 0);
  }

 private:
  std::unique_ptr<TestHome> home_;
  std::unique_ptr<DaemonCommands> commands_;
  // Declared before the surface, whose terminal uses it, so that it is destroyed after it.
  std::unique_ptr<TerminalApp> app_;
  std::unique_ptr<SessionSurface> surface_;
  v1::Workspace workspace_;
  std::string session_;
};

QTEST_MAIN(PaneSessionDaemonTest)
#include "pane_session_daemon_test.moc"
