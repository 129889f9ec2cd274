// Draws the connection capsule in its phases (reconnecting, not
// responding, not responding with a restart running) and the Daemon
// settings pane over a made-up status, and saves them as PNGs, for review
// by eye.
//
//   corvane_connection_screenshot capsule.png daemon-pane.png
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "app/Corvane/Connection/connection_capsule.h"
#include "app/Corvane/Connection/fake_ticker.h"
#include "app/Corvane/Settings/daemon_pane.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/OrvikClient/Sources/daemon_launching.h"
#include "app/Vitrel/Sources/after_paint.h"

using namespace corvane::connection;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using std::chrono::seconds;
namespace errs = corvane::errs;

namespace {

// Restarts that never end, so that one shows as running.
class StuckLauncher : public corvane::orvikclient::DaemonLaunching {
 public:
  void EnsureRunning(std::function<void(errs::Result<corvane::orvikclient::LaunchInfo>)>) override {}
  // Dropping the callback keeps the restart running, because the model lowers its flag only when
  // that callback is called.
  void Restart(const std::string&, std::function<void(errs::Error)>) override {}
  void Kill(std::function<void(errs::Error)>) override {}
};

// Gives the models the commands their constructor asks for; looking up a connection fails with
// kNotConnected.
DaemonCommands NoDaemon() {
  return DaemonCommands([]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvane_connection_screenshot capsule.png daemon-pane.png\n");
    return 2;
  }
  const auto start = std::chrono::system_clock::time_point(seconds(1'700'000'000));
  // The three states below share one start time, and the clocks set them apart: 0 s after it is
  // reconnecting, 12 s and 40 s are past the 10 s mark.
  FakeTicker reconnecting_clock(start), stuck_clock(start + seconds(12)), busy_clock(start + seconds(40));
  StuckLauncher launcher;
  // Clocks, launcher and states stand before the models, and the models before the widgets,
  // because the later ones keep plain pointers to the earlier ones and locals are destroyed in
  // reverse order.
  DaemonState reconnecting(start), stuck(start), busy(start);
  ConnectionModel a(&reconnecting, &launcher, NoDaemon(), "dev", "/home/a");
  ConnectionModel b(&stuck, &launcher, NoDaemon(), "dev", "/home/a");
  // The one model that is asked to restart, so its capsule shows the second spinner and a disabled
  // button.
  ConnectionModel c(&busy, &launcher, NoDaemon(), "dev", "/home/a");
  (void)c.Restart();

  QWidget capsules;
  auto* column = new QVBoxLayout(&capsules);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(10);
  column->addWidget(new ConnectionCapsule(&a, &reconnecting_clock, &capsules), 0, Qt::AlignLeft);
  column->addWidget(new ConnectionCapsule(&b, &stuck_clock, &capsules), 0, Qt::AlignLeft);
  column->addWidget(new ConnectionCapsule(&c, &busy_clock, &capsules), 0, Qt::AlignLeft);

  DaemonState live(start);
  // DaemonVersion answers only while the state is connected, so the pane's state is given a
  // snapshot first.
  live.Apply(StreamUpdate::Snapshot({}));
  // The status below starts at the same second as start, so the daemon appears to have run for
  // 7384 s, which is 2 h 3 min 4 s.
  FakeTicker pane_clock(start + seconds(7384));
  ConnectionModel d(&live, &launcher, NoDaemon(), "dev", "/home/a");
  corvane::v1::StatusResponse status;
  status.set_daemon_version("v0.1.0");
  status.set_pid(48213);
  status.mutable_started_at()->set_seconds(1'700'000'000);
  status.set_mode("systemd");
  status.set_channel("dev");
  status.set_root("/home/a/.orvik-dev");
  status.set_socket("/home/a/.orvik-dev/run/orvikd.sock");
  status.set_log_path("/home/a/.orvik-dev/run/orvikd.log");
  // Set by hand, since a fetch through NoDaemon would fail and leave the pane without a status.
  d.SetStatus(status);
  corvane::settings::DaemonPane pane(&d, &pane_clock, {"0.1.0 (1)", "1a2b3c4"}, [] { return QFuture<bool>(); },
                                     [](const std::string&) {});

  // Stays 1 when the event loop ends before the pictures are saved, for instance because the
  // windows were closed.
  int rc = 1;
  int painted = 0;
  corvane::vitrel::AfterPaint after([&] {
    // One filter serves both windows, so the first call only counts and the pictures wait for the
    // second.
    if (++painted < 2) return;
    // The pane is saved only if the capsules were, and the exit code is 0 only if both files were
    // written.
    rc = capsules.grab().save(QString::fromLocal8Bit(argv[1])) && pane.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    app.quit();
  });
  // Installed before the windows are shown, so that their first paint is not missed.
  capsules.installEventFilter(&after);
  pane.installEventFilter(&after);
  capsules.show();
  pane.show();
  app.exec();
  return rc;
}
