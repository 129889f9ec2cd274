// corvane-page-harness: the workspace page in a window of its own, with a
// workspace picker above it, until the main window hosts it: for tests,
// pictures and benchmarks. Built beside orvik with the tests only, and not
// installed.
//
//   corvane-page-harness [--workspace ID] [--shot OUT.png]
//   corvane-page-harness --fixture state.json --call-log calls.jsonl [...]
//
// Without --fixture it finds (or starts) orvikd as the application does and
// its terminals run the orvik beside it. With --fixture the mirror is the
// snapshot in state.json (protobuf's JSON form) and every daemon request
// goes to the call log, as with corvane-fixture. The picker starts on
// --workspace, else on the first workspace by title. The restart notice's
// announced sessions are kept in this program's own settings.
//
// Standard output gets one line per event: "workspace <id>" when a
// workspace is put on the page, "restart notice: <message>" when the notice
// shows, "ready" once the page shows panes whose terminals all have output.
// --shot saves the window as a PNG once ready, then quits (status 1 when it
// cannot; 2 for bad arguments or fixture).
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/Corvane/Fixture/fixture_daemon.h"
#include "app/Corvane/Fixture/snapshot_file.h"
#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/Panes/workspace_page.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/display_title.h"
#include "app/Corvane/State/layout_query.h"
#include "app/Corvane/termination_signals.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Sources/after_paint.h"

using namespace corvane;

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "corvane-page-harness: %s\n", qPrintable(message));
  return 2;
}

void Say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

bool HasOutput(vitrel::TerminalSurfaceView* view) {
  if (view->surface() == nullptr) return false;
  vitrel::Lines lines(view->surface()->Terminal());
  for (int64_t line = lines.ScreenTop(); line < lines.End(); ++line) {
    if (lines.TextEnd(line) > 0) return true;
  }
  return false;
}

// Where the mirror and the daemon's commands come from.
struct Source {
  std::unique_ptr<orvikclient::DaemonLauncher> launcher;
  std::unique_ptr<orvikclient::EventStream> stream;
  std::unique_ptr<QTemporaryDir> run;
  std::unique_ptr<app::FixtureDaemon> fixture;
  std::shared_ptr<orvikclient::DaemonConnection> connection;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName("corvane");
  QCoreApplication::setApplicationName("corvane-page-harness");
  QCommandLineParser parser;
  parser.setApplicationDescription("The workspace page in a window with a workspace picker.");
  parser.addHelpOption();
  QCommandLineOption fixture_option("fixture", "A snapshot to show in place of orvikd.", "state.json");
  QCommandLineOption log_option("call-log", "With --fixture: where each daemon request is logged.", "calls.jsonl");
  QCommandLineOption workspace_option("workspace", "The workspace shown first.", "id");
  QCommandLineOption shot_option("shot", "Saves the window as a PNG once ready, then quits.", "out.png");
  parser.addOptions({fixture_option, log_option, workspace_option, shot_option});
  parser.process(application);
  if (!parser.positionalArguments().isEmpty() || parser.isSet(fixture_option) != parser.isSet(log_option)) {
    return Fail("usage: corvane-page-harness [--fixture state.json --call-log calls.jsonl] [--workspace ID] "
                "[--shot OUT.png]");
  }

  state::DaemonState state(std::chrono::system_clock::now());
  Source source;
  std::function<errs::Result<std::shared_ptr<orvikclient::DaemonConnection>>()> connect;
  if (parser.isSet(fixture_option)) {
    errs::Result<v1::Snapshot> read = app::ReadSnapshotFile(parser.value(fixture_option));
    if (!read.ok()) return Fail(QString::fromStdString(read.error().message()));
    source.run = std::make_unique<QTemporaryDir>();
    if (!source.run->isValid()) return Fail("no temporary folder: " + source.run->errorString());
    std::string socket = (source.run->path() + "/fixture.sock").toStdString();
    source.fixture = std::make_unique<app::FixtureDaemon>(socket, parser.value(log_option).toStdString());
    if (!source.fixture->ok()) return Fail(parser.value(log_option) + ": cannot be written");
    source.connection = orvikclient::DaemonConnection::Open(socket, orvikclient::AppVersion());
    if (!source.connection) return Fail("gRPC refused the fixture's channel");
    state.Apply(orvikclient::StreamUpdate::Snapshot(*read));
    auto connection = source.connection;
    connect = [connection]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> { return connection; };
  } else {
    std::string version = orvikclient::AppVersion().empty() ? "dev" : orvikclient::AppVersion();
    source.launcher = std::make_unique<orvikclient::DaemonLauncher>(
        orvikclient::BundledOrvik(), std::chrono::seconds(5), std::chrono::seconds(20), std::chrono::seconds(10));
    source.stream = std::make_unique<orvikclient::EventStream>(source.launcher.get(), version);
    QObject::connect(source.stream.get(), &orvikclient::EventStream::Updated, &state, &state::DaemonState::Apply);
    orvikclient::EventStream* stream = source.stream.get();
    connect = [stream]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
      if (auto connection = stream->LiveConnection()) return connection;
      return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
    };
  }

  vitrel::TerminalApp::Options options;
  options.bus = QDBusConnection(QStringLiteral("none"));
  options.theme_enabled = false;
  vitrel::TerminalApp terminals(std::move(options));
  if (!terminals.config()) return Fail("the terminal configuration cannot be read");
  QSettings settings;

  QWidget window;
  window.setWindowTitle("Workspace page");
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* picker = new QComboBox(&window);
  column->addWidget(picker);
  auto* page = new panes::WorkspacePage(
      {&state, state::DaemonCommands(connect), state::PaneLauncher{orvikclient::BundledOrvik()}, &terminals, &settings},
      &window);
  column->addWidget(page, 1);
  panes::WorkspacePageController* controller = page->controller();

  std::string wanted = parser.value(workspace_option).toStdString();
  auto refill = [&] {
    std::vector<std::pair<std::string, std::string>> rows;  // title, id
    for (const auto& [id, workspace] : state.workspaces()) rows.emplace_back(state::WorkspaceTitle(workspace), id);
    std::sort(rows.begin(), rows.end());
    QSignalBlocker quiet(picker);
    QString was = picker->currentData().toString();
    picker->clear();
    for (const auto& [title, id] : rows) picker->addItem(QString::fromStdString(title), QString::fromStdString(id));
    int at = picker->findData(was);
    if (at >= 0) picker->setCurrentIndex(at);
    if (controller->current() || rows.empty()) return;
    std::string first = wanted.empty() ? rows.front().second : wanted;
    if (state.workspaces().count(first) == 0) return;
    picker->setCurrentIndex(picker->findData(QString::fromStdString(first)));
    controller->Show(first, std::nullopt, true);
  };
  QObject::connect(&state, &state::DaemonState::WorkspacesChanged, &window, refill);
  QObject::connect(picker, &QComboBox::activated, &window, [&](int index) {
    controller->Show(picker->itemData(index).toString().toStdString(), std::nullopt, true);
  });
  std::optional<std::string> announced;
  controller->on_view_change = [&] {
    if (controller->current() != announced) {
      announced = controller->current();
      if (announced) Say("workspace " + *announced);
    }
  };
  std::string notice_said;
  auto say_notice = [&] {
    std::string message = page->restart_notice()->is_shown() ? page->restart_notice()->Message() : std::string();
    if (!message.empty() && message != notice_said) Say("restart notice: " + message);
    notice_said = message;
  };
  QObject::connect(page->restart_notice(), &state::RestartNotice::Changed, &window, say_notice);
  say_notice();  // a fixture's mirror is whole before the page exists

  // Panes on the page, and every live terminal among them has output.
  auto ready = [&] {
    panes::PaneTreeView* tree = controller->current() ? controller->Tree(*controller->current()) : nullptr;
    if (tree == nullptr || !tree->layout() || !tree->layout()->has_root()) return false;
    for (const v1::TabItem* tab : state::Tabs(*tree->layout())) {
      auto* surface = qobject_cast<panes::SessionSurface*>(tree->SurfaceForTab(tab->id()));
      if (surface == nullptr) return false;
      if (surface->terminal() != nullptr && !HasOutput(surface->terminal())) return false;
    }
    return true;
  };
  int status = 0;
  bool said_ready = false;
  QString shot = parser.value(shot_option);
  vitrel::AfterPaint look([&] {
    if (said_ready || !ready()) return;
    said_ready = true;
    Say("ready");
    if (shot.isEmpty()) return;
    // A few frames for the last output to be drawn.
    QTimer::singleShot(300, &window, [&] {
      if (!window.grab().save(shot, "PNG")) {
        std::fprintf(stderr, "corvane-page-harness: cannot write %s\n", qPrintable(shot));
        status = 1;
      }
      QApplication::quit();
    });
  });
  // Terminals paint inside the page; their paints reach the filter through
  // the application, whatever widget they are.
  application.installEventFilter(&look);
  if (!shot.isEmpty()) {
    QTimer::singleShot(30000, &window, [] {
      std::fprintf(stderr, "corvane-page-harness: gave up waiting for the page\n");
      QApplication::exit(1);
    });
  }

  app::TerminationSignals termination;
  QObject::connect(&termination, &app::TerminationSignals::Received, &application, [] { QApplication::quit(); });

  window.resize(1200, 760);
  window.show();
  window.activateWindow();
  refill();
  if (source.stream) source.stream->Start();
  int result = QApplication::exec();
  application.removeEventFilter(&look);
  delete page;
  if (source.stream) source.stream->Stop();
  return result != 0 ? result : status;
}
