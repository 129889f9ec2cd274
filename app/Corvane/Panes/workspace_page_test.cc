// The page as the window holds it. Over a mirror fed by hand: the restart
// notice floats 16 pixels above the bottom edge, also when it showed
// before the window did, and a second page over the same settings does not
// announce the same sessions; a focus asked for before the window was
// active lands once it is. Against orvikd in a home of its own, with real
// terminals: an empty workspace's one shell runs `orvik attach <id>` with
// exactly the launch environment; a split by shortcut comes back as a
// pane with half the columns; a dropped file with a space in its name is
// typed escaped; switching workspaces starts no attach; a busy tab asks and
// Cancel leaves it, an exited tab is closed without a question.
#include "app/Corvane/Panes/workspace_page.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "app/Corvane/Panes/pane_leaf_view.h"
#include "app/Corvane/Panes/recording_kill_prompter.h"
#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/display_title.h"
#include "app/Corvane/State/layout_query.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"
#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Core/surface.h"
#include "app/Vitrel/Sources/qt_event_loop.h"

using namespace corvane::panes;
using corvane::shortcuts::ShortcutId;
using corvane::state::DaemonCommands;
using corvane::state::DaemonState;
using corvane::state::PaneLauncher;
using corvane::vitrel::DropItem;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalSurfaceView;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;

namespace {

constexpr int kWait = 60000;

DaemonCommands Unreachable() {
  return DaemonCommands([]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError();
  });
}

std::unique_ptr<TerminalApp> App() {
  TerminalApp::Options o;
  o.theme_enabled = false;
  o.bus = QDBusConnection(QStringLiteral("none"));
  o.load = [](const corvane::vitrel::LoadOptions&) -> errs::Result<corvane::vitrel::LoadedConfig> {
    return corvane::vitrel::LoadedConfig{corvane::vitrel::TerminalConfig{}, {}};
  };
  return std::make_unique<TerminalApp>(std::move(o));
}

// What a terminal shows: each cell's character and pen, the cursor and
// the screen shown, with the rows as text for a failure's message.
struct Cells {
  std::vector<uint32_t> chars;
  std::vector<corvane::vt::Pen> pens;
  int cursor_row = -1;
  int cursor_col = -1;
  bool alternate = false;
  QStringList text;
  bool operator==(const Cells& o) const {
    return chars == o.chars && pens == o.pens && cursor_row == o.cursor_row && cursor_col == o.cursor_col &&
           alternate == o.alternate;
  }
};

Cells CellsOf(const corvane::vt::Terminal& t) {
  Cells c;
  const corvane::vt::Screen& s = t.Alternate() ? *t.Alternate() : t.Primary();
  for (int r = 0; r < s.rows(); ++r) {
    QString row;
    for (int col = 0; col < s.cols(); ++col) {
      c.chars.push_back(s.At(r, col).ch);
      c.pens.push_back(s.PenAt(r, col));
      uint32_t ch = s.At(r, col).ch;
      row += ch >= 0x20 && ch < 0x80 ? QChar(char(ch)) : QChar(' ');
    }
    c.text << row.trimmed();
  }
  c.cursor_row = t.CursorRow();
  c.cursor_col = t.CursorCol();
  c.alternate = t.Alternate() != nullptr;
  return c;
}

QString ScreenText(TerminalSurfaceView* view) {
  if (view == nullptr || view->surface() == nullptr) return {};
  corvane::vitrel::Lines lines(view->surface()->Terminal());
  QString text;
  for (int64_t line = lines.ScreenTop(); line < lines.End(); ++line) {
    QString row;
    for (int col = 0; col < lines.Cols(); ++col) {
      uint32_t ch = lines.Char({line, col});
      row += ch >= 0x20 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch), 1) : QStringLiteral(" ");
    }
    while (row.endsWith(' ')) row.chop(1);
    text += row + '\n';
  }
  return text;
}

// This process's children running `orvik attach`: pid to arguments.
std::map<QString, QList<QByteArray>> AttachChildren() {
  std::map<QString, QList<QByteArray>> found;
  std::map<QString, QString> parent;
  std::map<QString, QList<QByteArray>> args;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + entry + "/stat");
    QFile cmdline("/proc/" + entry + "/cmdline");
    if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
    // pid (comm) state ppid ...: the name may hold blanks, the rest not.
    QByteArray line = stat.readAll();
    QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 2) continue;
    parent[entry] = QString::fromLatin1(rest[1]);
    QList<QByteArray> words = cmdline.readAll().split('\0');
    if (!words.isEmpty() && words.last().isEmpty()) words.removeLast();
    args[entry] = words;
  }
  QString me = QString::number(getpid());
  for (const auto& [pid, words] : args) {
    if (words.size() == 3 && words[1] == "attach" && parent[pid] == me) found[pid] = words;
  }
  return found;
}

std::map<QByteArray, QByteArray> EnvironOf(const QString& pid) {
  std::map<QByteArray, QByteArray> env;
  QFile file("/proc/" + pid + "/environ");
  if (!file.open(QIODevice::ReadOnly)) return env;
  for (const QByteArray& kv : file.readAll().split('\0')) {
    int eq = kv.indexOf('=');
    if (eq > 0) env[kv.left(eq)] = kv.mid(eq + 1);
  }
  return env;
}

v1::Session Lost(const std::string& id) {
  v1::Session s;
  s.set_id(id);
  s.set_workspace_id("w1");
  s.set_role(v1::SESSION_ROLE_SHELL);
  s.set_status(v1::SESSION_STATUS_LOST);
  s.set_end_reason(v1::SESSION_END_REASON_RESTART);
  return s;
}

}  // namespace

class WorkspacePageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A restart ended two sessions of a shown workspace: the bar floats over
  // the page's bottom edge, follows its size from before the window was
  // shown, and the next run over the same settings stays quiet.
  void RestartNoticeOnce() {
    QTemporaryDir dir;
    QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
    DaemonState state(std::chrono::system_clock::now());
    v1::Snapshot snapshot;
    v1::Workspace w;
    w.set_id("w1");
    w.set_name("api");
    w.set_status(v1::WORKSPACE_STATUS_READY);
    *snapshot.add_workspaces() = w;
    *snapshot.add_sessions() = Lost("s1");
    *snapshot.add_sessions() = Lost("s2");
    auto* layout = snapshot.add_layouts();
    layout->set_workspace_id("w1");
    auto* pane = layout->mutable_pane_layout()->mutable_root()->mutable_pane();
    pane->set_id("A");
    pane->set_selected_tab("t1");
    auto* tab = pane->add_tabs();
    tab->set_id("t1");
    tab->set_session_id("s1");
    layout->mutable_pane_layout()->set_focused_pane("A");
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot));
    auto app = App();

    {
      WorkspacePage page({&state, Unreachable(), PaneLauncher{ORVIK_BIN}, app.get(), &settings});
      RestartNoticeView* bar = page.restart_notice_view();
      QTRY_VERIFY(page.restart_notice()->is_shown());
      QCOMPARE(bar->message()->text(), QStringLiteral("2 sessions ended when the computer restarted"));
      page.controller()->Show("w1", std::nullopt, true);
      page.resize(900, 500);
      page.show();
      QVERIFY(QTest::qWaitForWindowExposed(&page));
      QTRY_VERIFY(bar->isVisible());
      QCOMPARE(bar->geometry().bottom() + 1, page.height() - 16);
      QVERIFY(std::abs(bar->geometry().center().x() - page.width() / 2) <= 1);
      QVERIFY(bar->geometry().left() >= 16);
      page.resize(700, 300);
      QTRY_COMPARE(bar->geometry().bottom() + 1, 300 - 16);
      // Above the tree.
      QWidget* at = page.childAt(bar->geometry().center());
      QVERIFY(at == bar || bar->isAncestorOf(at));
    }
    QCOMPARE(settings.value("RestartNoticeAnnounced").toStringList(), (QStringList{"s1", "s2"}));

    WorkspacePage again({&state, Unreachable(), PaneLauncher{ORVIK_BIN}, app.get(), &settings});
    QVERIFY(!again.restart_notice()->is_shown());
    QVERIFY(again.restart_notice_view()->isHidden());
  }

  // A focus asked for while another window is active waits for the page's
  // window, and lands in its focused surface when that window activates.
  void FocusFollowsActivation() {
    QTemporaryDir dir;
    QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
    DaemonState state(std::chrono::system_clock::now());
    v1::Snapshot snapshot;
    v1::Workspace w;
    w.set_id("w1");
    w.set_status(v1::WORKSPACE_STATUS_READY);
    *snapshot.add_workspaces() = w;
    v1::Session lost = Lost("s1");
    lost.set_end_reason(v1::SESSION_END_REASON_UNSPECIFIED);
    *snapshot.add_sessions() = lost;
    auto* layout = snapshot.add_layouts();
    layout->set_workspace_id("w1");
    auto* pane = layout->mutable_pane_layout()->mutable_root()->mutable_pane();
    pane->set_id("A");
    pane->set_selected_tab("t1");
    pane->add_tabs()->set_id("t1");
    pane->mutable_tabs(0)->set_session_id("s1");
    layout->mutable_pane_layout()->set_focused_pane("A");
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot));
    auto app = App();

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    WorkspacePage page({&state, Unreachable(), PaneLauncher{ORVIK_BIN}, app.get(), &settings});
    page.resize(800, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    page.controller()->Show("w1", std::nullopt, true);
    QWidget* surface = page.controller()->Tree("w1")->FocusedSurface();
    QVERIFY(surface != nullptr);
    QVERIFY(!surface->isAncestorOf(QApplication::focusWidget()));

    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QTRY_VERIFY(surface->isAncestorOf(QApplication::focusWidget()));
  }

  // Against orvikd; the cases below share one daemon and build on each
  // other.
  void StartDaemon() {
    home_ = std::make_unique<orvikclient_test::TestHome>("corvane-wpage");
    home_->StartDaemon();
    QCOMPARE(home_->Orvik({"project", "add", home_->InitRepo("repo")}).code, 0);
    launcher_ = std::make_unique<corvane::orvikclient::DaemonLauncher>(
        ORVIK_BIN, std::chrono::seconds(60), std::chrono::seconds(60), std::chrono::seconds(60));
    stream_ = std::make_unique<corvane::orvikclient::EventStream>(launcher_.get(), corvane::orvikclient::AppVersion());
    state_ = std::make_unique<DaemonState>(std::chrono::system_clock::now());
    QObject::connect(stream_.get(), &corvane::orvikclient::EventStream::Updated, state_.get(), &DaemonState::Apply);
    stream_->Start();
    QTRY_VERIFY_WITH_TIMEOUT(state_->connected() && !state_->workspaces().empty(), kWait);
    workspace_ = state_->workspaces().begin()->first;
    settings_dir_ = std::make_unique<QTemporaryDir>();
    settings_ = std::make_unique<QSettings>(settings_dir_->path() + "/corvane.conf", QSettings::IniFormat);
    app_ = App();
    page_ = std::make_unique<WorkspacePage>(
        WorkspacePageParts{state_.get(), Commands(), PaneLauncher{ORVIK_BIN}, app_.get(), settings_.get(), &prompter_});
    page_->resize(1200, 700);
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
  }

  // Showing the empty workspace starts one shell; its terminal runs
  // `orvik attach <id>` in the workspace's folder with this process's
  // environment, TERM, and exactly the two variables of the launch.
  void FirstShellAttaches() {
    page_->controller()->Show(workspace_, std::nullopt, true);
    QTRY_VERIFY_WITH_TIMEOUT(Layout() && Layout()->has_root(), kWait);
    QCOMPARE(state_->SessionsIn(workspace_).size(), 1u);
    std::string session = state_->SessionsIn(workspace_)[0].id();
    std::map<QString, QList<QByteArray>> attach;
    QTRY_VERIFY_WITH_TIMEOUT((attach = AttachChildren()).size() == 1, kWait);
    QCOMPARE(attach.begin()->second, (QList<QByteArray>{ORVIK_BIN, "attach", QByteArray::fromStdString(session)}));

    std::map<QByteArray, QByteArray> want;
    for (char** e = environ; *e != nullptr; ++e) {
      QByteArray kv(*e);
      int eq = kv.indexOf('=');
      if (eq > 0) want[kv.left(eq)] = kv.mid(eq + 1);
    }
    want["TERM"] = "xterm-256color";
    want["ORVIK_CLIENT"] = "app";
    want["ORVIK_CHANNEL"] = QByteArray::fromStdString(corvane::orvikclient::CurrentChannel());
    QCOMPARE(EnvironOf(attach.begin()->first), want);
    QCOMPARE(QFile::symLinkTarget("/proc/" + attach.begin()->first + "/cwd"),
             QDir(QString::fromStdString(state_->workspaces().at(workspace_).path())).canonicalPath());

    TerminalSurfaceView* view = Terminal(0);
    QVERIFY(view != nullptr);
    QCOMPARE(QString::number(view->surface()->ChildPid()), attach.begin()->first);
    QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains('$') || ScreenText(view).contains('#'), kWait);
    QVERIFY(view->surface()->Send("echo page-$((6*7))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("\npage-42\n"), kWait);
    QVERIFY(view->pane_label.ends_with(" \u2014 shell"));
  }

  // Split right by shortcut: the daemon's new layout has the new shell's
  // pane to the right, focused, with half the columns of the first.
  void SplitByShortcut() {
    TerminalSurfaceView* first = Terminal(0);
    std::optional<corvane::vitrel::GridSize> before = first->Grid();
    QVERIFY(before && before->columns > 20);
    page_->controller()->Perform(ShortcutId::kSplitRight);
    QTRY_VERIFY_WITH_TIMEOUT(Layout() && corvane::state::Panes(*Layout()).size() == 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(page_->controller()->Tree(workspace_)->splits().size() == 1, kWait);
    const v1::PaneLayout& layout = *Layout();
    QCOMPARE(layout.root().split().direction(), v1::SPLIT_DIRECTION_HORIZONTAL);
    QCOMPARE(layout.focused_pane(), layout.root().split().second().pane().id());
    QCOMPARE(AttachChildren().size(), 2u);

    TerminalSurfaceView* second = Terminal(1);
    QTRY_VERIFY_WITH_TIMEOUT(second->Grid() && first->Grid() && first->Grid()->columns < before->columns, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(second->hasFocus(), kWait);
    int half = before->columns / 2;
    QVERIFY2(std::abs(second->Grid()->columns - half) <= 2, std::to_string(second->Grid()->columns).c_str());
    QCOMPARE(second->Grid()->rows, before->rows);
  }

  // A file whose name holds a space, dropped on the focused terminal, is
  // typed as one escaped word: the shell inside reads its whole path.
  void DropTypesEscapedPath() {
    TerminalSurfaceView* view = Terminal(1);
    QString file = home_->Path() + "/a b.txt";
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains('$') || ScreenText(view).contains('#'), kWait);
    QVERIFY(view->surface()->Send("printf '<%s>\\n' "));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(view).contains("printf '<%s>\\n'"), kWait);
    QVERIFY(view->drop_handler);
    view->drop_handler({DropItem::Path(file)});
    // The pane is narrow: the path may wrap.
    auto unwrapped = [&] { return ScreenText(view).remove('\n'); };
    QTRY_VERIFY_WITH_TIMEOUT(unwrapped().contains(QStringLiteral("a\\ b.txt")), kWait);
    QVERIFY(view->surface()->Send("\r"));
    QTRY_VERIFY_WITH_TIMEOUT(unwrapped().contains("<" + file + ">"), kWait);
  }

  // A second workspace gets its own shell; going back and forth keeps
  // every terminal and starts no attach.
  void SwitchingStartsNoAttach() {
    QCOMPARE(home_->Orvik({"ws", "new", "other", "--project", "repo"}).code, 0);
    std::string other;
    QTRY_VERIFY_WITH_TIMEOUT(!(other = OtherWorkspace()).empty(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(state_->workspaces().at(other).status() != v1::WORKSPACE_STATUS_SETTING_UP, kWait);
    page_->controller()->Show(other, std::nullopt, true);
    QTRY_VERIFY_WITH_TIMEOUT(AttachChildren().size() == 3, kWait);
    QPointer<TerminalSurfaceView> mine = Terminal(0);
    std::map<QString, QList<QByteArray>> attach = AttachChildren();
    for (int round = 0; round < 3; ++round) {
      page_->controller()->Show(workspace_, std::nullopt, true);
      QCOMPARE(page_->controller()->current(), std::optional<std::string>(workspace_));
      QVERIFY(page_->controller()->Tree(workspace_)->isVisible());
      page_->controller()->Show(other, std::nullopt, true);
      QVERIFY(!page_->controller()->Tree(workspace_)->isVisible());
    }
    page_->controller()->Show(workspace_, std::nullopt, true);
    QCoreApplication::processEvents();
    QCOMPARE(AttachChildren(), attach);
    QVERIFY(mine && mine == Terminal(0));
  }

  // A page made anew, as after a restart of the application: each pane
  // attaches late to a long-lived shell (lines longer than the pane,
  // resizes, the alternate screen, clear, a search, scrolling) and shows
  // exactly the screen its host keeps, cell by cell with the cursor, which
  // is the one shown before.
  void RestartShowsTheHostsScreen() {
    TerminalSurfaceView* left = Terminal(0);
    QVERIFY(left->surface()->Send("seq 1 120; printf 'wide %0200d\\n' 7\r"));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(left).contains("\n120\n"), kWait);
    for (QSize size : {QSize(700, 400), QSize(1500, 900), QSize(1200, 700)}) {
      std::optional<corvane::vitrel::GridSize> was = left->Grid();
      page_->resize(size);
      QTRY_VERIFY_WITH_TIMEOUT(left->Grid() != was, kWait);
    }
    QVERIFY(left->surface()->Send(
        "printf '\\033[?1049h\\033[2;5Hin the alternate screen'; sleep 0.2; printf '\\033[?1049l'; clear; "
        "printf '\\033[1;31mred\\033[m after clear\\n'; seq 500 530; echo mark-$((6*7))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(ScreenText(left).contains("\nmark-42\n"), kWait);
    QVERIFY(left->surface()->PerformAction("start_search"));
    QVERIFY(left->surface()->PerformAction("search:52"));
    QVERIFY(left->surface()->PerformAction("end_search"));
    left->surface()->Display().ScrollBy(-40);
    QCoreApplication::processEvents();

    std::vector<Cells> before;
    for (size_t i = 0; i < 2; ++i) before.push_back(CellsOf(Terminal(i)->surface()->Terminal()));
    // A second page over the same daemon state, as the application makes
    // after a restart; this one stays for the cases below.
    WorkspacePage again(WorkspacePageParts{state_.get(), Commands(), PaneLauncher{ORVIK_BIN}, app_.get(),
                                           settings_.get(), &prompter_});
    again.resize(1200, 700);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    again.controller()->Show(workspace_, std::nullopt, false);
    PaneTreeView* tree = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((tree = again.controller()->Tree(workspace_)) && tree->layout(), kWait);
    std::vector<const v1::TabItem*> tabs = corvane::state::Tabs(*tree->layout());
    QCOMPARE(tabs.size(), size_t(2));
    for (size_t i = 0; i < 2; ++i) {
      auto* surface = qobject_cast<SessionSurface*>(tree->SurfaceForTab(tabs[i]->id()));
      TerminalSurfaceView* view = surface ? surface->terminal() : nullptr;
      QVERIFY(view != nullptr && view->surface() != nullptr);
      QTRY_VERIFY2_WITH_TIMEOUT(CellsOf(view->surface()->Terminal()) == before[i],
                                qPrintable("pane " + QString::number(i) + ":\n" +
                                           CellsOf(view->surface()->Terminal()).text.join('\n') +
                                           "\nshown before:\n" + before[i].text.join('\n')),
                                kWait);
      Cells host = HostCells(tabs[i]->session_id(), *view->Grid(), before[i]);
      QVERIFY2(host == before[i], qPrintable("pane " + QString::number(i) + ":\n" + host.text.join('\n') +
                                             "\nshown before:\n" + before[i].text.join('\n')));
    }
  }

  // The shell of the right pane runs sleep: closing its tab asks, Cancel
  // leaves tab, session and program; Kill ends them. The left shell that
  // exited is closed without a question.
  void CloseBusyAsksExitedCloses() {
    TerminalSurfaceView* busy = Terminal(1);
    const v1::TabItem busy_tab = *Tab(1);
    QVERIFY(busy->surface()->Send("sleep 300\r"));
    QTRY_VERIFY_WITH_TIMEOUT(Sleeping(), kWait);
    page_->controller()->CloseTab(busy_tab.id(), workspace_);
    QTRY_COMPARE_WITH_TIMEOUT(prompter_.Open(), size_t(1), kWait);
    std::string where = corvane::state::WorkspaceTitle(state_->workspaces().at(workspace_));
    QCOMPARE(prompter_.asked.back().text, "Kill sleep in " + where + "?");
    QCOMPARE(prompter_.asked.back().window, page_->window());
    prompter_.AnswerNext(false);
    QCoreApplication::processEvents();
    QVERIFY(Sleeping());
    QVERIFY(state_->sessions().count(busy_tab.session_id()) == 1);
    QCOMPARE(corvane::state::Tabs(*Layout()).size(), size_t(2));

    TerminalSurfaceView* left = Terminal(0);
    const v1::TabItem left_tab = *Tab(0);
    QVERIFY(left->surface()->Send("exit\r"));
    auto* left_surface = qobject_cast<SessionSurface*>(page_->controller()->Tree(workspace_)->SurfaceForTab(left_tab.id()));
    QTRY_VERIFY_WITH_TIMEOUT(left_surface->has_exited(), kWait);
    page_->controller()->CloseTab(left_tab.id(), workspace_);
    QTRY_VERIFY_WITH_TIMEOUT(state_->sessions().count(left_tab.session_id()) == 0, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(corvane::state::Tabs(*Layout()).size(), size_t(1), kWait);
    QCOMPARE(prompter_.asked.size(), size_t(1));

    page_->controller()->CloseTab(busy_tab.id(), workspace_);
    QTRY_COMPARE_WITH_TIMEOUT(prompter_.Open(), size_t(1), kWait);
    prompter_.AnswerNext(true);
    QTRY_VERIFY_WITH_TIMEOUT(state_->sessions().count(busy_tab.session_id()) == 0, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!Sleeping(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!Layout()->has_root(), kWait);
    // Emptied by the user, the workspace gets no new shell of its own.
    QTRY_VERIFY_WITH_TIMEOUT(page_->controller()->empty_page()->isVisible(), kWait);
    QCOMPARE(page_->controller()->empty_message()->text(), QStringLiteral("No sessions"));
    QCOMPARE(state_->SessionsIn(workspace_).size(), 0u);
  }

  void cleanupTestCase() {
    page_.reset();
    if (stream_) stream_->Stop();
    stream_.reset();
    home_.reset();
  }

 private:
  DaemonCommands Commands() const {
    corvane::orvikclient::EventStream* stream = stream_.get();
    return DaemonCommands([stream]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
      if (auto connection = stream->LiveConnection()) return connection;
      return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError();
    });
  }
  // The session's screen as its host keeps it: what a terminal of the
  // test's own shows once attached at the given grid (the pane's, so that
  // the host is not resized), when it shows want (bounded) or at the end.
  static Cells HostCells(const std::string& session, corvane::vitrel::GridSize grid, const Cells& want) {
    corvane::vitrel::QtEventLoop loop;
    corvane::vitrel::SurfaceOptions opts;
    opts.argv = {ORVIK_BIN, "attach", session};
    opts.environment = {{"ORVIK_CHANNEL", corvane::orvikclient::CurrentChannel()}};
    opts.cols = grid.columns;
    opts.rows = grid.rows;
    auto surface = corvane::vitrel::Surface::Start(loop, opts, {});
    if (!surface.ok()) return {};
    Cells last;
    (void)QTest::qWaitFor([&] { return (last = CellsOf((*surface)->Terminal())) == want; }, 10000);
    (*surface)->Close();
    return last;
  }
  const v1::PaneLayout* Layout() const {
    auto it = state_->layouts().find(workspace_);
    return it == state_->layouts().end() ? nullptr : &it->second;
  }
  // The index-th tab of the page's layout, in pane order.
  const v1::TabItem* Tab(size_t index) const {
    PaneTreeView* tree = page_->controller()->Tree(workspace_);
    if (!tree || !tree->layout()) return nullptr;
    std::vector<const v1::TabItem*> tabs = corvane::state::Tabs(*tree->layout());
    return index < tabs.size() ? tabs[index] : nullptr;
  }
  TerminalSurfaceView* Terminal(size_t index) const {
    const v1::TabItem* tab = Tab(index);
    auto* surface =
        tab ? qobject_cast<SessionSurface*>(page_->controller()->Tree(workspace_)->SurfaceForTab(tab->id())) : nullptr;
    return surface ? surface->terminal() : nullptr;
  }
  std::string OtherWorkspace() const {
    for (const auto& [id, w] : state_->workspaces()) {
      if (id != workspace_) return id;
    }
    return {};
  }
  bool Sleeping() const {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
      QFile cmdline("/proc/" + entry + "/cmdline");
      if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll() == QByteArray("sleep") + '\0' + "300" + '\0' &&
          EnvironOf(entry)["HOME"] == home_->Path().toUtf8())
        return true;
    }
    return false;
  }

  std::unique_ptr<orvikclient_test::TestHome> home_;
  std::unique_ptr<corvane::orvikclient::DaemonLauncher> launcher_;
  std::unique_ptr<corvane::orvikclient::EventStream> stream_;
  std::unique_ptr<DaemonState> state_;
  std::unique_ptr<QTemporaryDir> settings_dir_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<TerminalApp> app_;
  RecordingKillPrompter prompter_;
  std::unique_ptr<WorkspacePage> page_;
  std::string workspace_;
};

QTEST_MAIN(WorkspacePageTest)
#include "workspace_page_test.moc"
