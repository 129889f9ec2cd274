// For the usage tests against the real orvikd: a home of its own with price
// downloads off, the launcher, the event stream feeding a mirror, and the
// commands over its connection.
//
//   LiveDaemon live;      // nothing runs yet: seed the store first if needed
//   live.Start();         // connected, mirror filled
//   model.Load(&live.commands);
#ifndef CORVANE_USAGE_LIVE_DAEMON_TEST_H_
#define CORVANE_USAGE_LIVE_DAEMON_TEST_H_

#include <QFile>
#include <QTest>
#include <chrono>
#include <memory>

#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

namespace corvane::usage {

struct LiveDaemon {
  LiveDaemon() {
    qputenv("CLAUDE_CONFIG_DIR", (home.Path() + "/.claude").toUtf8());
    qputenv("CODEX_HOME", (home.Path() + "/.codex").toUtf8());
    QFile config(home.Path() + "/config/corvane/config.toml");
    if (config.open(QIODevice::WriteOnly)) config.write("[pricing]\nauto_update = false\n");
  }

  // Starts the daemon and waits until the mirror is connected.
  void Start() {
    QObject::connect(&stream, &orvikclient::EventStream::Updated, &state, &state::DaemonState::Apply);
    stream.Start();
    QVERIFY(QTest::qWaitFor([&] { return state.connected(); }, 120000));
  }

  orvikclient_test::TestHome home;
  orvikclient::DaemonLauncher launcher{ORVIK_BIN, std::chrono::seconds(60), std::chrono::seconds(60),
                                       std::chrono::seconds(60)};
  orvikclient::EventStream stream{&launcher, orvikclient::AppVersion()};
  state::DaemonState state{std::chrono::system_clock::now()};
  state::DaemonCommands commands{[this]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
    if (auto conn = stream.LiveConnection()) return conn;
    return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_LIVE_DAEMON_TEST_H_
