// corvane-probe: follows orvikd the way the application does (launcher,
// event stream, mirror) and prints each stream update as one line of JSON on
// standard output; with --mirror, the mirror's counts after each.
//
//   corvane-probe [--mirror] [--orvik PATH]
//
// orvik is the one beside the probe unless --orvik names another. Runs
// until it is stopped.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <chrono>
#include <cstdio>

#include "app/Corvane/Probe/update_json.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"

using namespace corvane;
using std::chrono::seconds;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Prints orvikd's event stream as the application sees it.");
  parser.addHelpOption();
  QCommandLineOption mirror("mirror", "Print the mirror's counts after each update.");
  QCommandLineOption orvik("orvik", "The orvik program to run (default: the one beside the probe).", "path");
  parser.addOption(mirror);
  parser.addOption(orvik);
  parser.process(app);

  std::string orvik_path = parser.isSet(orvik) ? parser.value(orvik).toStdString() : orvikclient::BundledOrvik();
  orvikclient::DaemonLauncher launcher(orvik_path, seconds(5), seconds(20), seconds(10));
  orvikclient::EventStream stream(&launcher, orvikclient::AppVersion());
  state::DaemonState state(std::chrono::system_clock::now());
  bool with_mirror = parser.isSet(mirror);
  QObject::connect(&stream, &orvikclient::EventStream::Updated, &app, [&](const orvikclient::StreamUpdate& update) {
    state.Apply(update);
    std::string line = probe::UpdateJson(update) + "\n";
    if (with_mirror) line += probe::MirrorJson(state) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  stream.Start();
  return app.exec();
}
