// palette_keys_bench: each keystroke in the command palette of the real
// main window, from the key press to the end of the repaint it causes (the
// window's update request that follows it), with 200 workspaces in the
// mirror and the 64 commands of the shortcut table; beside it the same
// measure for a plain text field of the same window (the anchor: what any
// key costs there). Goal: no keystroke over 16 ms.
//
//   DISPLAY=:99 QT_QPA_PLATFORM=xcb palette_keys_bench [rounds]
//
// Each round types a query into each palette mode one key at a time and
// deletes it again with Backspace. Prints the median, p99 and worst in
// milliseconds of each set. Run by bench/palette_keys_bench.sh.
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Corvane/Palette/palette_panel.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/Window/main_window_controller.h"
#include "app/Corvane/menu_builder.h"
#include "app/Vitrel/Sources/terminal_app.h"

using namespace corvane;

namespace {

// Tells when the window's update request after a key has been handled:
// the repaint of everything the key changed is then done.
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    bool handled = QApplication::notify(receiver, event);
    if (event->type() == QEvent::UpdateRequest && receiver == watched && after_update) after_update();
    return handled;
  }
  QObject* watched = nullptr;
  std::function<void()> after_update;
};

v1::Snapshot Mirror() {
  v1::Snapshot s;
  for (int p = 0; p < 20; ++p) {
    v1::Project* project = s.add_projects();
    project->set_id("p" + std::to_string(p));
    project->set_name("project-" + std::to_string(p));
    project->set_position(static_cast<uint32_t>(p));
  }
  const char* words[] = {"parser", "login", "theme", "docs", "cache", "sync", "upload", "search", "billing", "auth"};
  for (int w = 0; w < 200; ++w) {
    v1::Workspace* ws = s.add_workspaces();
    ws->set_id("w" + std::to_string(w));
    ws->set_project_id("p" + std::to_string(w % 20));
    std::string name = std::string(words[w % 10]) + "-" + std::to_string(w);
    ws->set_name(name);
    ws->set_branch("feature/" + name);
    ws->set_kind(v1::WORKSPACE_KIND_WORKTREE);
    ws->set_path("/tmp");
    ws->mutable_last_viewed_at()->set_seconds(1700000000 + w);
  }
  return s;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  TimedApp app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  QTemporaryDir dir;
  QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
  state::DaemonState state(std::chrono::system_clock::now());
  state.Apply(orvikclient::StreamUpdate::Snapshot(Mirror()));
  state::DaemonCommands commands([]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
    return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
  });
  vitrel::TerminalApp::Options options;
  options.bus = QDBusConnection(QStringLiteral("none"));
  vitrel::TerminalApp terminal(std::move(options));
  window::MainWindowController::Options o;
  o.state = &state;
  o.commands = &commands;
  o.terminal = &terminal;
  o.launcher = state::PaneLauncher{"/bin/true"};
  o.settings = &settings;
  o.beep = [] {};
  window::MainWindowController window(std::move(o));
  window.setMenuBar(app::MainMenu(window.Target(), {}));
  // The anchor: a plain field in the same window.
  auto* plain = new QLineEdit(&window);
  plain->setGeometry(40, 40, 300, 30);
  window.ShowInFront();
  QEventLoop settle;
  QTimer::singleShot(500, &settle, &QEventLoop::quit);
  settle.exec();
  app.watched = &window;

  // One key into target and the repaint it causes.
  auto press = [&](QWidget* target, int key, const QString& text) {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    app.after_update = [&] { loop.quit(); };
    QElapsedTimer clock;
    clock.start();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
    limit.start(1000);
    loop.exec();
    app.after_update = nullptr;
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
  };
  auto type = [&](QWidget* target, const QString& query, std::vector<double>& out) {
    for (QChar c : query) out.push_back(press(target, c.toUpper().unicode(), QString(c)));
    for (qsizetype i = 0; i < query.size(); ++i) out.push_back(press(target, Qt::Key_Backspace, {}));
  };

  std::vector<double> workspaces, commands_mode, anchor;
  for (int r = 0; r < rounds; ++r) {
    window.TogglePalette(palette::Mode::kWorkspaces);
    type(window.palette().field(), "parser 4", workspaces);
    window.TogglePalette(palette::Mode::kCommands);
    type(window.palette().field(), "split right", commands_mode);
    window.palette().Close(false);
    plain->setFocus();
    type(plain, "parser 4", anchor);
  }
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("%-48s %8.2f %8.2f %8.2f %6zu\n", name, Percentile(v, 0.5), Percentile(v, 0.99),
                *std::max_element(v.begin(), v.end()), v.size());
  };
  std::printf("%-48s %8s %8s %8s %6s\n", "key to repaint (ms)", "median", "p99", "worst", "keys");
  row("palette, workspaces (200), goal worst < 16", workspaces);
  row("palette, commands (64), goal worst < 16", commands_mode);
  row("plain text field (anchor)", anchor);
  return 0;
}
