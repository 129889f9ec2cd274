// Draws the inspector over a fixture file (a snapshot in protobuf's JSON
// form, as corvane-fixture reads) with one workspace selected, and saves it
// as a PNG, for review by eye.
//
//   corvane_inspector_screenshot fixture.json <workspace id> out.png
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/Corvane/Fixture/snapshot_file.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Window/inspector_model.h"
#include "app/Corvane/Window/inspector_view.h"

namespace window = corvane::window;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: corvane_inspector_screenshot fixture.json workspace out.png\n");
    return 2;
  }
  auto snapshot = corvane::app::ReadSnapshotFile(QString::fromLocal8Bit(argv[1]));
  if (!snapshot.ok()) {
    std::fprintf(stderr, "corvane_inspector_screenshot: %s\n", snapshot.error().message().c_str());
    return 1;
  }
  QTemporaryDir dir;
  QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
  corvane::state::DaemonState state(std::chrono::system_clock::now());
  state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(*snapshot));
  corvane::sidebar::SidebarController sidebar(state, settings);
  corvane::state::RecordingCommands commands;
  window::InspectorModel model(sidebar, state);
  window::InspectorView view(model, commands);
  sidebar.Select(std::string(argv[2]), false);
  if (!model.Workspace()) {
    std::fprintf(stderr, "corvane_inspector_screenshot: no workspace %s in the fixture\n", argv[2]);
    return 1;
  }
  view.resize(300, 900);
  view.show();
  const QString out = QString::fromLocal8Bit(argv[3]);
  int rc = 1;
  QTimer::singleShot(0, &view, [&] {
    rc = view.grab().save(out) ? 0 : 1;
    app.quit();
  });
  app.exec();
  return rc;
}
