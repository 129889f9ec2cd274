// The workspace page's side of bench/page_bench.sh, on an X display, over
// orvikd in a home of its own (HOME and the XDG folders are this
// process's; bench/xvfb.sh gives them):
//
//   page_bench_drive key ORVIK N     N keys, one at a time, into `cat` in a
//                                    session shown in a pane, through
//                                    `orvik attach`: from the key event to
//                                    the end of the paint that shows its
//                                    echo; p50 and p99 in ms
//   page_bench_drive serve ORVIK [COMMAND...]
//                                    the same session and pane in a window
//                                    named "pagebench", for typing into
//                                    through the X server (x11_key_echo),
//                                    with a pane beside it on the right
//                                    running COMMAND when one is given
//                                    (`cat` hides its cursor then): "ready
//                                    X,Y,W,H" (the area of `cat`'s pane in
//                                    the window) once shown, then on until
//                                    standard input closes
//   page_bench_drive switch ORVIK N  two workspaces of 20 panes each, shown
//                                    in turn N times: from Show to the end
//                                    of the window's first painted frame;
//                                    p50, p99, and the processes under this
//                                    one before and after (must not change)
//
// ORVIK is the orvik beside the daemon to use. One line of results (or
// "ready") on standard output; exit status 1 when something does not come.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/Panes/workspace_page.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/layout_query.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/Vitrel/Core/lines.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWaitMs = 120000;
// Typing at most this often, as bench/vitrel_xvfb_drive does.
constexpr int kKeyGapMs = 25;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "page_bench_drive: %s\n", what);
  std::exit(1);
}

template <typename T>
T Await(QFuture<T> future) {
  if (!QTest::qWaitFor([&] { return future.isFinished(); }, kWaitMs)) Die("a daemon command never finished");
  return future.result();
}

void WaitFor(const std::function<bool()>& done, const char* what) {
  if (!QTest::qWaitFor(done, kWaitMs)) Die(what);
}

// The processes under this one.
size_t Descendants() {
  std::map<QString, QString> parent;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    QByteArray line = stat.readAll();
    QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (rest.size() >= 2) parent[entry] = QString::fromLatin1(rest[1]);
  }
  QString me = QString::number(QCoreApplication::applicationPid());
  size_t n = 0;
  for (const auto& [pid, up] : parent) {
    QString at = up;
    for (int depth = 0; depth < 8 && !at.isEmpty() && at != me; ++depth) at = parent[at];
    n += at == me;
  }
  return n;
}

// orvikd for this home, the mirror, the page in a window.
struct Rig {
  std::unique_ptr<orvikclient::DaemonLauncher> launcher;
  std::unique_ptr<orvikclient::EventStream> stream;
  state::DaemonState state{std::chrono::system_clock::now()};
  std::unique_ptr<state::DaemonCommands> commands;
  std::unique_ptr<vitrel::TerminalApp> terminals;
  QTemporaryDir settings_dir;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<panes::WorkspacePage> page;
  std::string project;

  explicit Rig(const std::string& orvik) {
    launcher = std::make_unique<orvikclient::DaemonLauncher>(orvik, std::chrono::seconds(30), std::chrono::seconds(30),
                                                              std::chrono::seconds(10));
    stream = std::make_unique<orvikclient::EventStream>(launcher.get(), orvikclient::AppVersion());
    QObject::connect(stream.get(), &orvikclient::EventStream::Updated, &state, &state::DaemonState::Apply);
    orvikclient::EventStream* s = stream.get();
    commands = std::make_unique<state::DaemonCommands>(
        [s]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
          if (auto c = s->LiveConnection()) return c;
          return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
        });
    stream->Start();
    WaitFor([&] { return state.connected(); }, "orvikd never connected");

    QString repo = QDir::homePath() + "/repo";
    QDir().mkpath(repo);
    for (const QStringList& args : {QStringList{"init", "-q", "-b", "main", repo},
                                    QStringList{"-C", repo, "-c", "user.name=b", "-c", "user.email=b@e", "commit",
                                                "-q", "--allow-empty", "-m", "first"}}) {
      if (QProcess::execute("git", args) != 0) Die("git failed");
    }
    auto added = Await(commands->AddProject(repo.toStdString()));
    if (!added.ok()) Die(added.error().message().c_str());
    project = added->id();
    WaitFor([&] { return !state.workspaces().empty(); }, "no workspace");

    vitrel::TerminalApp::Options options;
    options.bus = QDBusConnection(QStringLiteral("none"));
    options.theme_enabled = false;
    terminals = std::make_unique<vitrel::TerminalApp>(std::move(options));
    settings = std::make_unique<QSettings>(settings_dir.path() + "/c.conf", QSettings::IniFormat);
    page = std::make_unique<panes::WorkspacePage>(panes::WorkspacePageParts{
        &state, *commands, state::PaneLauncher{orvik}, terminals.get(), settings.get()});
  }
  ~Rig() {
    page.reset();
    stream->Stop();
  }

  std::string FirstWorkspace() const { return state.workspaces().begin()->first; }
  const v1::PaneLayout* Layout(const std::string& workspace) const {
    auto it = state.layouts().find(workspace);
    return it == state.layouts().end() ? nullptr : &it->second;
  }
  // A session running command: the layout's root when split is none, else
  // a new pane that splits that one in direction. Gives the new session's
  // pane.
  std::string AddSession(const std::string& workspace, std::vector<std::string> command,
                         const std::optional<std::string>& split = std::nullopt,
                         v1::SplitDirection direction = v1::SPLIT_DIRECTION_HORIZONTAL) {
    v1::CreateSessionRequest request;
    request.set_workspace_id(workspace);
    request.set_role(v1::SESSION_ROLE_SHELL);
    for (auto& word : command) request.add_command(word);
    request.set_cols(80);
    request.set_rows(24);
    if (split) {
      request.mutable_placement()->set_pane_id(*split);
      request.mutable_placement()->set_split(direction);
    }
    size_t before = Layout(workspace) ? corvane::state::Tabs(*Layout(workspace)).size() : 0;
    auto made = Await(commands->CreateSession(request));
    if (!made.ok()) Die(made.error().message().c_str());
    WaitFor([&] { return Layout(workspace) && corvane::state::Tabs(*Layout(workspace)).size() == before + 1; },
            "the new session never reached the layout");
    const v1::Pane* pane = corvane::state::PaneHolding(*Layout(workspace), [&] {
      for (const v1::TabItem* tab : corvane::state::Tabs(*Layout(workspace))) {
        if (tab->session_id() == *made) return tab->id();
      }
      return std::string();
    }());
    if (pane == nullptr) Die("the new session has no pane");
    return pane->id();
  }
  // Twenty panes in a balanced grid: each split halves the least split one.
  void AddGrid(const std::string& workspace, const std::vector<std::string>& command, int panes) {
    std::deque<std::pair<std::string, int>> queue;  // pane, times split
    queue.emplace_back(AddSession(workspace, command), 0);
    for (int i = 1; i < panes; ++i) {
      auto [pane, depth] = queue.front();
      queue.pop_front();
      std::string made = AddSession(workspace, command, pane,
                                    depth % 2 == 0 ? v1::SPLIT_DIRECTION_HORIZONTAL : v1::SPLIT_DIRECTION_VERTICAL);
      queue.emplace_back(pane, depth + 1);
      queue.emplace_back(made, depth + 1);
    }
  }
  panes::SessionSurface* Surface(const std::string& workspace, size_t index) const {
    panes::PaneTreeView* tree = page->controller()->Tree(workspace);
    if (tree == nullptr || !tree->layout()) return nullptr;
    std::vector<const v1::TabItem*> tabs = corvane::state::Tabs(*tree->layout());
    return index < tabs.size() ? qobject_cast<panes::SessionSurface*>(tree->SurfaceForTab(tabs[index]->id()))
                               : nullptr;
  }
};

double At(std::vector<double> ms, double q) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
}

// The page in a window showing a session that runs `cat` (echo off), its
// terminal focused and `cat` started; beside it on the right a session
// running neighbour, when one is given.
vitrel::TerminalSurfaceView* ShowCat(Rig& rig, const std::vector<std::string>& neighbour = {}) {
  std::string workspace = rig.FirstWorkspace();
  // The page would start a shell of its own in an empty workspace. Beside
  // another pane the cursor is hidden, so that only the echo draws there.
  std::string pane = rig.AddSession(
      workspace, {"sh", "-c", neighbour.empty() ? "stty raw -echo; printf R; exec cat"
                                                : "stty raw -echo; printf '\\033[?25lR'; exec cat"});
  if (!neighbour.empty()) rig.AddSession(workspace, neighbour, pane, v1::SPLIT_DIRECTION_HORIZONTAL);
  rig.page->setWindowTitle(QStringLiteral("pagebench"));
  rig.page->resize(900, 560);
  rig.page->show();
  rig.page->activateWindow();
  rig.page->controller()->Show(workspace, std::nullopt, true);
  panes::SessionSurface* surface = nullptr;
  WaitFor([&] { return (surface = rig.Surface(workspace, 0)) && surface->terminal(); }, "no terminal");
  vitrel::TerminalSurfaceView* view = surface->terminal();
  WaitFor([&] { return view->surface() && view->surface()->Terminal().Primary().At(0, 0).ch == U'R'; },
          "cat never started");
  if (!neighbour.empty()) {
    view->setFocus(Qt::OtherFocusReason);
    WaitFor([&] { return view->window()->focusWidget() == view; }, "cat's pane never took the focus");
  }
  return view;
}

// For typing through the X server: "ready X,Y,W,H" on standard output once
// `cat` shows in the window, then on until standard input closes.
int Serve(const std::string& orvik, const std::vector<std::string>& neighbour) {
  Rig rig(orvik);
  vitrel::TerminalSurfaceView* view = ShowCat(rig, neighbour);
  QRect area(view->mapTo(view->window(), QPoint(0, 0)), view->size());
  qreal dpr = view->devicePixelRatioF();
  std::printf("ready %d,%d,%d,%d\n", static_cast<int>(area.x() * dpr), static_cast<int>(area.y() * dpr),
              static_cast<int>(area.width() * dpr), static_cast<int>(area.height() * dpr));
  std::fflush(stdout);
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char c;
    if (read(0, &c, 1) <= 0) QCoreApplication::quit();
  });
  return QCoreApplication::exec();
}

int Key(const std::string& orvik, int keys) {
  Rig rig(orvik);
  vitrel::TerminalSurfaceView* view = ShowCat(rig);
  std::optional<vitrel::GridSize> grid = view->Grid();
  if (!grid) Die("no grid");
  const int cols = grid->columns, rows = grid->rows;

  QEventLoop wait;
  std::vector<double> ms;
  bool waiting = false;
  int row = 0, col = 0;
  char32_t expect = 0;
  Clock::time_point sent;
  auto send = [&] {
    size_t at = ms.size() + 1;
    row = static_cast<int>(std::min<size_t>(at / cols, rows - 1));
    col = static_cast<int>(at % cols);
    char c = static_cast<char>('a' + ms.size() % 26);
    expect = static_cast<char32_t>(c);
    QString text = QString(QLatin1Char(c));
    static const quint32 kScan[26] = {38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58,
                                      57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52};
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, kScan[c - 'a'], quint32(c), 0, text);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (c - 'a'), Qt::NoModifier, kScan[c - 'a'], quint32(c), 0, text);
    waiting = true;
    sent = Clock::now();
    QApplication::sendEvent(view, &press);
    QApplication::sendEvent(view, &release);
  };
  // A paint that ends with the echo in its cell shows it.
  view->on_painted = [&] {
    if (!waiting || view->surface()->Terminal().Primary().At(row, col).ch != expect) return;
    waiting = false;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (static_cast<int>(ms.size()) == keys) {
      wait.quit();
      return;
    }
    QTimer::singleShot(kKeyGapMs, view, send);
  };
  QTimer::singleShot(kKeyGapMs, view, send);
  QTimer::singleShot(keys * 1000 + 60000, &wait, [&] { wait.exit(1); });
  if (wait.exec() != 0) Die("the echoes stopped coming");
  view->on_painted = nullptr;
  std::printf("page key-to-screen over %d keys: p50 %.2f ms, p99 %.2f ms\n", keys, At(ms, 0.5), At(ms, 0.99));
  return 0;
}

int Switch(const std::string& orvik, int rounds) {
  Rig rig(orvik);
  std::string first = rig.FirstWorkspace();
  auto made = Await(rig.commands->CreateWorkspace([&] {
    v1::CreateWorkspaceRequest request;
    request.set_project_id(rig.project);
    request.set_slug("second");
    return request;
  }()));
  if (!made.ok()) Die(made.error().message().c_str());
  std::string second;
  WaitFor(
      [&] {
        for (const auto& [id, w] : rig.state.workspaces()) {
          if (id != first && w.status() != v1::WORKSPACE_STATUS_SETTING_UP) second = id;
        }
        return !second.empty();
      },
      "no second workspace");
  // Each pane's shell prints a screenful, then waits.
  const std::vector<std::string> command = {"sh", "-c", "seq 1 200; exec cat"};
  for (const std::string& workspace : {first, second}) rig.AddGrid(workspace, command, 20);
  rig.page->resize(1600, 1000);
  rig.page->show();
  rig.page->activateWindow();
  std::string missing;
  for (const std::string& workspace : {first, second}) {
    rig.page->controller()->Show(workspace, std::nullopt, true);
    bool shown_all = QTest::qWaitFor(
        [&] {
          for (size_t i = 0; i < 20; ++i) {
            panes::SessionSurface* s = rig.Surface(workspace, i);
            missing = workspace + " pane " + std::to_string(i);
            if (!s || !s->terminal() || !s->terminal()->surface()) return false;
            vitrel::Lines lines(s->terminal()->surface()->Terminal());
            bool shown = false;
            for (int64_t line = lines.ScreenTop(); line < lines.End() && !shown; ++line) shown = lines.TextEnd(line) > 0;
            if (!shown) return false;
          }
          return true;
        },
        kWaitMs);
    if (!shown_all) Die(("the panes never showed their output: " + missing).c_str());
  }
  QCoreApplication::processEvents();
  size_t processes = Descendants();
  std::vector<double> ms;
  QWidget* window = rig.page->window();
  for (int round = 0; round < rounds; ++round) {
    const std::string& to = round % 2 ? second : first;
    auto start = Clock::now();
    rig.page->controller()->Show(to, std::nullopt, true);
    window->repaint();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Whatever else the switch set off runs before the next one.
    QCoreApplication::processEvents();
  }
  size_t after = Descendants();
  std::printf("page switch between two workspaces of 20 panes over %d rounds: p50 %.2f ms, p99 %.2f ms; processes %zu -> %zu\n",
              rounds, At(ms, 0.5), At(ms, 0.99), processes, after);
  return after == processes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "key") == 0) return Key(argv[2], std::max(1, std::atoi(argv[3])));
  if (argc == 4 && std::strcmp(argv[1], "switch") == 0) return Switch(argv[2], std::max(2, std::atoi(argv[3])));
  if (argc >= 3 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  std::fprintf(stderr, "usage: page_bench_drive key ORVIK N | switch ORVIK N | serve ORVIK [COMMAND...]\n");
  return 2;
}
