// corvane-panes-harness: one workspace's panes from a fixture, drawn by
// the real pane tree, strips and surfaces, with no daemon: for tests,
// screenshots and benchmarks. Built with the tests only, and not
// installed.
//
//   corvane-panes-harness state.json [--layout WORKSPACE] [--find TEXT] [--shot OUT.png]
//
// state.json is corvane-fixture's (one corvane.v1.Snapshot in protobuf's
// JSON form). The layout shown is the workspace's, else the snapshot's
// first. A live session's terminal runs the session's own command when the
// fixture gives one, else a shell that prints coloured sample text; ended
// sessions show the dead pane. The tree's requests (select, close, new
// shell...) are printed to standard output, one line each, and change
// nothing: no daemon answers them.
//
// --find searches the focused tab's terminal for TEXT once it shows it.
// --shot saves the window as a PNG once every terminal has drawn its
// output (and the search its count), then quits. Exit status 2 for bad
// arguments or fixture, 1 when the picture cannot be taken.
#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Corvane/Fixture/snapshot_file.h"
#include "app/Corvane/Panes/pane_factories.h"
#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/layout_query.h"
#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Sources/after_paint.h"

using namespace corvane;
using corvane::vitrel::AfterPaint;

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "corvane-panes-harness: %s\n", qPrintable(message));
  return 2;
}

// Prompt, listing, build output and a log in colour; the session's title
// comes as $1. The shell then waits, echoing what is typed.
constexpr const char* kSample = R"(e=$(printf '\033')
p="$e[1;32mdev@corvane$e[0m:$e[1;34m~/src/$1$e[0m\$"
printf '%s ls\n' "$p"
printf '%s[1;34msrc%s[0m  %s[1;34mtests%s[0m  %s[1;32mbuild.sh%s[0m  CMakeLists.txt  README.md\n' "$e" "$e" "$e" "$e" "$e" "$e"
printf '%s make\n' "$p"
printf '[ 40%%] Building CXX object src/parser.cc.o\n'
printf '%s[1;35mwarning:%s[0m unused variable %s[1mcount%s[0m\n' "$e" "$e" "$e" "$e"
printf '[ 80%%] Building CXX object src/main.cc.o\n'
printf '%s[1;35mwarning:%s[0m comparison of integers of different signs\n' "$e" "$e"
printf '%s[1;31merror:%s[0m no member named %s[1mflush%s[0m in %s[1mWriter%s[0m\n' "$e" "$e" "$e" "$e" "$e" "$e"
printf '%s[32m[100%%] Built target %s%s[0m (2 warnings)\n' "$e" "$1" "$e"
printf '%s git log --oneline -3\n' "$p"
printf '%s[33m3f2a9c1%s[0m Parser: keep the warning count\n' "$e" "$e"
printf '%s[33m91be04d%s[0m Writer: flush on close\n' "$e" "$e"
printf '%s[33m0c7d5e2%s[0m First commit\n' "$e" "$e"
printf '%s ' "$p"
exec cat)";

// The screen's text, rows joined by newlines.
std::string ScreenText(vitrel::TerminalSurfaceView* view) {
  vitrel::Lines lines(view->surface()->Terminal());
  std::string text;
  for (int64_t line = lines.ScreenTop(); line < lines.End(); ++line) {
    vitrel::AppendCells(lines.Row(line), 0, lines.TextEnd(line), &text);
    text += '\n';
  }
  return text;
}

void Say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("One workspace's panes from a fixture, with no daemon.");
  parser.addHelpOption();
  QCommandLineOption layout_option("layout", "The workspace whose layout is shown.", "workspace");
  QCommandLineOption find_option("find", "Searches the focused tab for this text.", "text");
  QCommandLineOption shot_option("shot", "Saves the window as a PNG, then quits.", "out.png");
  parser.addOptions({layout_option, find_option, shot_option});
  parser.addPositionalArgument("state.json", "One corvane.v1.Snapshot in protobuf's JSON form.");
  parser.process(application);
  if (parser.positionalArguments().size() != 1) {
    return Fail("usage: corvane-panes-harness state.json [--layout WORKSPACE] [--find TEXT] [--shot OUT.png]");
  }
  errs::Result<v1::Snapshot> read = app::ReadSnapshotFile(parser.positionalArguments().first());
  if (!read.ok()) return Fail(QString::fromStdString(read.error().message()));

  state::DaemonState state(std::chrono::system_clock::now());
  state.Apply(orvikclient::StreamUpdate::Snapshot(*read));
  std::string workspace = parser.value(layout_option).toStdString();
  if (workspace.empty() && read->layouts_size() > 0) workspace = read->layouts(0).workspace_id();
  auto layout = state.layouts().find(workspace);
  if (layout == state.layouts().end()) {
    return Fail("no layout for workspace \"" + QString::fromStdString(workspace) + "\"");
  }

  vitrel::TerminalApp::Options options;
  options.bus = QDBusConnection(QStringLiteral("none"));
  vitrel::TerminalApp terminals(std::move(options));
  if (!terminals.config()) return Fail("the terminal configuration cannot be read");

  auto launch = [&state](const std::string& session) {
    auto it = state.sessions().find(session);
    if (it != state.sessions().end() && it->second.command_size() > 0) {
      const v1::Session& s = it->second;
      return vitrel::TerminalLaunch{s.command(0), {s.command().begin() + 1, s.command().end()}, {}, s.cwd()};
    }
    std::string name = it == state.sessions().end() || it->second.title().empty() ? session : it->second.title();
    return vitrel::TerminalLaunch{"/bin/sh", {"-c", kSample, "sh", name}, {}, ""};
  };
  panes::PaneTreeView tree(panes::MakeSessionSurfaces({&terminals, &state, nullptr, launch}),
                           panes::MakeTabStrips(&state));
  tree.on_select_tab = [](const std::string& tab) { Say("select " + tab); };
  tree.on_close_tab = [](const std::string& tab) { Say("close " + tab); };
  tree.on_move_tab = [](const std::string& tab, const std::string& pane, uint32_t index) {
    Say("move " + tab + " " + pane + " " + std::to_string(index));
  };
  tree.on_new_shell = [](const std::string& pane) { Say("new shell " + pane); };
  tree.on_resume_tab = [](const std::string& tab) { Say("resume " + tab); };
  tree.on_layout = [](const std::string& pane, shortcuts::ShortcutId command) {
    Say("layout " + pane + " " + std::string(shortcuts::RawValue(command)));
  };
  tree.on_rename_tab = [](const std::string& tab, const std::string& title) { Say("rename " + tab + " " + title); };
  tree.on_resize = [](const std::vector<uint32_t>& path, double ratio) {
    std::string at;
    for (uint32_t step : path) at += std::to_string(step);
    Say("resize [" + at + "] " + std::to_string(ratio));
  };
  tree.setWindowTitle(QString::fromStdString("Panes: " + workspace));
  tree.resize(1400, 860);
  tree.Apply(layout->second);
  tree.show();
  tree.activateWindow();
  if (auto* focused = qobject_cast<panes::SessionSurface*>(tree.FocusedSurface())) focused->Focus();

  // Every live terminal has output on its screen, and the search (if any)
  // has been started on the focused one and has its count.
  QString needle = parser.value(find_option);
  bool searched = false;
  auto terminals_of = [&] {
    std::vector<vitrel::TerminalSurfaceView*> views;
    for (const v1::TabItem* tab : state::Tabs(*tree.layout())) {
      auto* surface = qobject_cast<panes::SessionSurface*>(tree.SurfaceForTab(tab->id()));
      if (surface != nullptr && surface->terminal() != nullptr) views.push_back(surface->terminal());
    }
    return views;
  };
  auto ready = [&] {
    for (vitrel::TerminalSurfaceView* view : terminals_of()) {
      if (view->surface() == nullptr || ScreenText(view).find_first_not_of("\n ") == std::string::npos) return false;
    }
    if (needle.isEmpty()) return true;
    auto* focused = qobject_cast<panes::SessionSurface*>(tree.FocusedSurface());
    if (focused == nullptr || focused->terminal() == nullptr || focused->terminal()->search() == nullptr) return true;
    if (!searched) {
      if (ScreenText(focused->terminal()).find(needle.toStdString()) == std::string::npos) return false;
      searched = true;
      focused->Find();
      focused->find_panel()->on_needle(needle.toStdString());
    }
    return focused->terminal()->search()->State().total.has_value();
  };

  int status = 0;
  QString shot = parser.value(shot_option);
  bool shooting = false;
  AfterPaint look([&] {
    if (shooting || !ready()) return;
    if (shot.isEmpty()) return;
    shooting = true;
    // A few frames for the last output and the search's marks to be drawn.
    QTimer::singleShot(300, &tree, [&] {
      if (!tree.grab().save(shot, "PNG")) {
        std::fprintf(stderr, "corvane-panes-harness: cannot write %s\n", qPrintable(shot));
        status = 1;
      }
      QApplication::quit();
    });
  });
  for (vitrel::TerminalSurfaceView* view : terminals_of()) view->installEventFilter(&look);
  tree.installEventFilter(&look);
  if (!shot.isEmpty()) {
    QTimer::singleShot(20000, &tree, [&] {
      std::fprintf(stderr, "corvane-panes-harness: gave up waiting for the terminals' output\n");
      QApplication::exit(1);
    });
  }
  int result = QApplication::exec();
  tree.CloseAll();
  return result != 0 ? result : status;
}
