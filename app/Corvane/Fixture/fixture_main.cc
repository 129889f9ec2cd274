// corvane-fixture: the application's window over a mirror filled from one
// snapshot, for screenshots and tests; it starts no daemon. Every daemon
// command the window sends is logged to the call log (FixtureDaemon).
//
//   corvane-fixture state.json --call-log calls.jsonl
//
// state.json holds one corvane.v1.Snapshot in protobuf's JSON form. Quits
// on SIGTERM or SIGINT as the application does, with its viewed-session
// reset. Exit status 2 for bad arguments or a fixture that cannot be read.
#include <QApplication>
#include <QCommandLineParser>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "app/Corvane/Fixture/fixture_daemon.h"
#include "app/Corvane/Fixture/snapshot_file.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/placeholder_window.h"
#include "app/Corvane/quit_delay.h"
#include "app/Corvane/termination_signals.h"
#include "app/OrvikClient/Sources/build_facts.h"

using namespace corvane;

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "corvane-fixture: %s\n", qPrintable(message));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QCommandLineParser parser;
  parser.setApplicationDescription("The application's window over a fixed snapshot, with no daemon.");
  parser.addHelpOption();
  QCommandLineOption call_log("call-log", "Where each daemon request is logged, one JSON line each.", "path");
  parser.addOption(call_log);
  parser.addPositionalArgument("state.json", "One corvane.v1.Snapshot in protobuf's JSON form.");
  parser.process(application);
  if (parser.positionalArguments().size() != 1 || !parser.isSet(call_log)) {
    return Fail("usage: corvane-fixture state.json --call-log calls.jsonl");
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

  state::DaemonState state(std::chrono::system_clock::now());
  state.Apply(orvikclient::StreamUpdate::Snapshot(snapshot));
  state::DaemonCommands commands(
      [connection]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> { return connection; });

  app::PlaceholderWindow window(&state);
  window.ShowInFront();

  bool quitting = false;
  app::TerminationSignals termination;
  QObject::connect(&termination, &app::TerminationSignals::Received, &application, [&] {
    if (quitting) return;
    quitting = true;
    app::QuitDelay::Wait(
        std::chrono::milliseconds(500), &application,
        [&](std::function<void()> finished) {
          commands.SetViewed(std::nullopt).then([finished](errs::Error) { finished(); });
        },
        [] { QCoreApplication::quit(); });
  });
  std::fprintf(stderr, "corvane-fixture: %zu projects, %zu workspaces, %zu sessions\n", state.projects().size(),
               state.workspaces().size(), state.sessions().size());
  return QApplication::exec();
}
