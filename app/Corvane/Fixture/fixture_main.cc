// corvane-fixture: the application's main window over a mirror filled from
// one snapshot, for screenshots, tests and benchmarks; it starts no daemon.
// Every daemon command the window sends is logged to the call log
// (FixtureDaemon).
//
//   corvane-fixture state.json --call-log calls.jsonl [--select WORKSPACE]
//                   [--palette workspaces|commands] [--show-archived] [--command ID]
//                   [--shot OUT.png] [--trace]
//
// state.json holds one corvane.v1.Snapshot in protobuf's JSON form. The
// terminals run a stand-in for orvik's attach that prints a little
// coloured sample for its session and then echoes what is typed. --select
// selects a workspace in the sidebar as the user would; --palette opens the
// command palette in that mode; --show-archived shows the sidebar's
// Archived group; --command runs one command of the shortcut table by its
// id ("toggleInspector", "newWorkspaceSheet"); --shot saves the window as
// a PNG once its terminals have drawn their output, with a sheet up over
// it as the screen shows them, then quits (status 1 when the picture
// cannot be taken). --trace prints, on standard error, the sidebar's
// selection ("corvane-fixture: selected ID", "-" for none) and its items
// with the screen points of their middles ("corvane-fixture: rows KEY@X,Y
// ...") whenever they or the window move, for tests that drive the window through the
// X server. Quits on SIGTERM or SIGINT as the application does,
// with its viewed-session reset. The window's settings are the user's
// (corvane.conf under $XDG_CONFIG_HOME), as the program's are. Exit status
// 2 for bad arguments or a fixture that cannot be read.
#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QEvent>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/Corvane/Fixture/fixture_daemon.h"
#include "app/Corvane/Fixture/snapshot_file.h"
#include "app/Corvane/Palette/palette_panel.h"
#include "app/Corvane/Panes/workspace_page_controller.h"
#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_view.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/viewed_tracker.h"
#include "app/Corvane/program_window.h"
#include "app/Corvane/quit_delay.h"
#include "app/Corvane/termination_signals.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Sources/after_paint.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

using namespace corvane;

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "corvane-fixture: %s\n", qPrintable(message));
  return 2;
}

// What the terminals run in place of `orvik attach <session>`.
constexpr const char* kAttach = R"(#!/bin/sh
e=$(printf '\033')
p="$e[1;32mdev@corvane$e[0m:$e[1;34m~/src$e[0m\$"
printf '%s make\n' "$p"
printf '[ 50%%] Building CXX object src/%s.cc.o\n' "$2"
printf '%s[1;35mwarning:%s[0m unused variable %s[1mcount%s[0m\n' "$e" "$e" "$e" "$e"
printf '%s[32m[100%%] Built target app%s[0m\n' "$e" "$e"
printf '%s git log --oneline -2\n' "$p"
printf '%s[33m3f2a9c1%s[0m Parser: keep the warning count\n' "$e" "$e"
printf '%s[33m91be04d%s[0m Writer: flush on close\n' "$e" "$e"
printf '%s ' "$p"
exec cat
)";

bool HasText(vitrel::TerminalSurfaceView* view) {
  if (view->surface() == nullptr) return false;
  vitrel::Lines lines(view->surface()->Terminal());
  for (int64_t line = lines.ScreenTop(); line < lines.End(); ++line) {
    if (lines.TextEnd(line) > 0) return true;
  }
  return false;
}

// Calls moved at each move of the widget it filters.
class MoveWatch : public QObject {
 public:
  MoveWatch(std::function<void()> moved, QObject* parent) : QObject(parent), moved_(std::move(moved)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move) moved_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> moved_;
};

// What --trace prints, once per change after the list has laid it out.
void Trace(window::MainWindowController& window) {
  auto* list = window.sidebar_view().findChild<QTreeView*>();
  auto rows = std::make_shared<QString>();
  auto print = [list, rows, &window] {
    const std::optional<std::string> selected = window.sidebar().selection();
    std::fprintf(stderr, "corvane-fixture: selected %s\n", selected ? selected->c_str() : "-");
    QString now;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int i = 0; i < list->model()->rowCount(parent); ++i) {
        const QModelIndex index = list->model()->index(i, 0, parent);
        const QRect r = list->visualRect(index);
        if (r.isValid()) {
          const QPoint at = list->viewport()->mapToGlobal(r.center());
          now += QStringLiteral(" %1@%2,%3").arg(index.data(Qt::UserRole + 1).toString()).arg(at.x()).arg(at.y());
        }
        walk(index);
      }
    };
    walk({});
    if (now != *rows) std::fprintf(stderr, "corvane-fixture: rows%s\n", qPrintable(now));
    *rows = now;
  };
  auto later = [list, print] { QTimer::singleShot(50, list, print); };
  QObject::connect(&window.sidebar(), &sidebar::SidebarController::SelectionChanged, list, later);
  QObject::connect(&window.sidebar(), &sidebar::SidebarController::SectionsInvalidated, list, later);
  QObject::connect(list->model(), &QAbstractItemModel::layoutChanged, list, later);
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, later);
  QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, list, later);
  // The window manager places the window after it is shown.
  auto* moves = new MoveWatch(later, list);
  window.installEventFilter(moves);
  later();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setApplicationName("Corvane");
  QCommandLineParser parser;
  parser.setApplicationDescription("The application's window over a fixed snapshot, with no daemon.");
  parser.addHelpOption();
  QCommandLineOption call_log("call-log", "Where each daemon request is logged, one JSON line each.", "path");
  QCommandLineOption select_option("select", "Selects this workspace in the sidebar.", "workspace");
  QCommandLineOption palette_option("palette", "Opens the command palette in this mode.", "workspaces|commands");
  QCommandLineOption shot_option("shot", "Saves the window as a PNG, then quits.", "out.png");
  QCommandLineOption archived_option("show-archived", "Shows the sidebar's Archived group.");
  QCommandLineOption trace_option("trace", "Prints the sidebar's selection and items as they change.");
  QCommandLineOption command_option("command", "Runs this command of the shortcut table.", "id");
  parser.addOptions(
      {call_log, select_option, palette_option, shot_option, archived_option, trace_option, command_option});
  parser.addPositionalArgument("state.json", "One corvane.v1.Snapshot in protobuf's JSON form.");
  parser.process(application);
  if (parser.positionalArguments().size() != 1 || !parser.isSet(call_log)) {
    return Fail("usage: corvane-fixture state.json --call-log calls.jsonl");
  }
  const QString palette = parser.value(palette_option);
  if (!palette.isEmpty() && palette != "workspaces" && palette != "commands") {
    return Fail("--palette takes workspaces or commands");
  }
  std::optional<shortcuts::ShortcutId> command;
  if (parser.isSet(command_option)) {
    command = shortcuts::IdFromRawValue(parser.value(command_option).toStdString());
    if (!command) return Fail("--command: no command " + parser.value(command_option));
  }

  errs::Result<v1::Snapshot> read = app::ReadSnapshotFile(parser.positionalArguments().first());
  if (!read.ok()) return Fail(QString::fromStdString(read.error().message()));
  const v1::Snapshot& snapshot = *read;

  QTemporaryDir run;
  if (!run.isValid()) return Fail("no temporary folder: " + run.errorString());
  std::string socket = (run.path() + "/fixture.sock").toStdString();
  app::FixtureDaemon daemon(socket, parser.value(call_log).toStdString());
  if (!daemon.ok()) return Fail(parser.value(call_log) + ": cannot be written");
  auto connection = orvikclient::DaemonConnection::Open(socket, orvikclient::AppVersion());
  if (!connection) return Fail("gRPC refused the fixture's channel");
  QString attach = run.path() + "/orvik";
  {
    QFile script(attach);
    if (!script.open(QIODevice::WriteOnly) || script.write(kAttach) < 0) return Fail("cannot write " + attach);
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  state::DaemonState state(std::chrono::system_clock::now());
  state.Apply(orvikclient::StreamUpdate::Snapshot(snapshot));
  state::DaemonCommands commands(
      [connection]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> { return connection; });

  vitrel::TerminalApp::Options terminal_options;
  terminal_options.overlay = vitrel::ConfigPlaces::FromEnvironment().DefaultOverlay();
  terminal_options.unbind = shortcuts::UnbindTriggers();
  terminal_options.bus = QDBusConnection(QStringLiteral("none"));
  vitrel::TerminalApp terminal(std::move(terminal_options));
  terminal.Reload(state.Bool("terminal_theme", true), state.Bool("confirm_clipboard_write", false));

  QSettings settings(app::SettingsPath(), QSettings::IniFormat);
  std::unique_ptr<window::MainWindowController> window = app::MakeProgramWindow(
      {.state = &state, .commands = &commands, .terminal = &terminal, .orvik_path = attach.toStdString(),
       .settings = &settings});
  window->ShowInFront();
  if (parser.isSet(archived_option) && !window->sidebar().show_archived()) window->sidebar().ToggleShowArchived();
  if (parser.isSet(select_option)) window->sidebar().Select(parser.value(select_option).toStdString(), true);
  if (!palette.isEmpty()) {
    window->TogglePalette(palette == "commands" ? palette::Mode::kCommands : palette::Mode::kWorkspaces);
  }
  if (command) {
    window->RevalidateMenu();
    window->Perform(*command);
  }

  if (parser.isSet(trace_option)) Trace(*window);

  // The picture: once every terminal of the page has its output.
  int status = 0;
  const QString shot = parser.value(shot_option);
  bool shooting = false;
  vitrel::AfterPaint look([&] {
    if (shooting || shot.isEmpty()) return;
    for (auto* view : window->page().findChildren<vitrel::TerminalSurfaceView*>()) {
      if (view->isVisible() && !HasText(view)) return;
    }
    shooting = true;
    // A few frames for the last output to be drawn.
    QTimer::singleShot(300, window.get(), [&] {
      // A sheet is a window of its own: the screen shows it over the
      // main window (no window manager frames either here).
      QWidget* sheet = QApplication::activeModalWidget();
      const QPixmap picture = sheet != nullptr && sheet->isVisible()
                                  ? window->screen()->grabWindow(0, window->geometry().x(), window->geometry().y(),
                                                                 window->width(), window->height())
                                  : window->grab();
      if (!picture.save(shot, "PNG")) {
        std::fprintf(stderr, "corvane-fixture: cannot write %s\n", qPrintable(shot));
        status = 1;
      }
      QApplication::quit();
    });
  });
  if (!shot.isEmpty()) {
    application.installEventFilter(&look);
    QTimer::singleShot(20000, window.get(), [] {
      std::fprintf(stderr, "corvane-fixture: gave up waiting for the terminals' output\n");
      QApplication::exit(1);
    });
  }

  bool quitting = false;
  app::TerminationSignals termination;
  QObject::connect(&termination, &app::TerminationSignals::Received, &application, [&] {
    if (quitting) return;
    quitting = true;
    app::QuitDelay::Wait(
        std::chrono::milliseconds(500), &application,
        [&](std::function<void()> finished) { window->tracker().ClearForQuit(std::move(finished)); },
        [] { QCoreApplication::quit(); });
  });
  std::fprintf(stderr, "corvane-fixture: %zu projects, %zu workspaces, %zu sessions\n", state.projects().size(),
               state.workspaces().size(), state.sessions().size());
  int result = QApplication::exec();
  window.reset();
  return result != 0 ? result : status;
}
