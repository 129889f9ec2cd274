// For the usage tests against the real orvikd: a home of its own with price
// downloads off, the launcher, the event stream feeding a mirror, and the
// commands over its connection; and a seeded project whose one transcript
// the daemon imports.
//
//   LiveDaemon live;      // nothing runs yet: seed the store first if needed
//   live.Start();         // connected, mirror filled
//   model.Load(&live.commands);
#ifndef CORVANE_USAGE_LIVE_DAEMON_TEST_H_
#define CORVANE_USAGE_LIVE_DAEMON_TEST_H_

#include <QDateTime>
#include <QDir>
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
#include "core/internal/clock/time.h"
#include "core/internal/paths/paths.h"
#include "core/internal/store/store.h"

namespace corvane::usage {

inline void SeedUsage(const QString& home, const QString& folder);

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

  // The seeded project (SeedUsage below) in the store, the daemon started
  // and the transcript imported.
  void StartWithUsage() {
    SeedUsage(home.Path(), home.Path() + "/src/usage");
    if (QTest::currentTestFailed()) return;
    Start();
    if (QTest::currentTestFailed()) return;
    imported = home.Orvik({"usage", "import", "--json"});
    QVERIFY2(imported.code == 0, imported.err.constData());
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
  orvikclient_test::TestHome::Ran imported;
};

// One project with a workspace at folder and one Claude Code session of
// it, written to the store before the daemon opens it; the session's
// transcript holds one priced response of a minute ago.
inline void SeedUsage(const QString& home, const QString& folder) {
  namespace store = corvane::store;
  namespace ctx = corvane::ctx;
  auto paths = corvane::paths::Default();
  QVERIFY2(paths.ok(), paths.ok() ? "" : paths.error().message().c_str());
  QVERIFY(QDir().mkpath(QString::fromStdString(paths->State)));
  QVERIFY(QDir().mkpath(folder));
  auto st = store::Store::Open(ctx::Background(), paths->Database());
  QVERIFY2(st.ok(), st.ok() ? "" : st.error().message().c_str());
  const corvane::clock::Time at = corvane::clock::Now();
  store::Project p;
  p.ID = "pusageaaaaaa";
  p.Name = "usage\x1b";
  p.Path = folder.toStdString();
  p.WorkspaceDefault = "checkout";
  p.ConfigSource = "local";
  p.CreatedAt = at;
  store::Workspace w;
  w.ID = "wusageaaaaaa";
  w.ProjectID = p.ID;
  w.Kind = "checkout";
  w.Name = "checkout";
  w.Path = p.Path;
  w.Status = "ready";
  w.CreatedAt = at;
  const std::string sid = "00000001-0000-4000-8000-000000000001";
  QVERIFY(st->Projects().CreateProject(ctx::Background(), p).ok());
  QVERIFY(st->Workspaces().CreateWorkspace(ctx::Background(), w).ok());
  QVERIFY(st->AgentSessions().RecordAgentSession(ctx::Background(), w.ID, "claude", sid, at).ok());
  QVERIFY(st->Close().ok());

  QString dir = home + "/.claude/projects/usage";
  QVERIFY(QDir().mkpath(dir));
  QFile transcript(dir + "/" + QString::fromStdString(sid) + ".jsonl");
  QVERIFY(transcript.open(QIODevice::WriteOnly));
  QString stamp = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs);
  QString line = QStringLiteral(
      R"({"type":"assistant","sessionId":"%1","cwd":"%2","timestamp":"%3","version":"2.1.0","requestId":"req_1",)"
      R"("message":{"id":"msg_1","model":"claude-sonnet-4-5-20250929","role":"assistant","content":[],)"
      R"("usage":{"input_tokens":1000,"output_tokens":500,"cache_read_input_tokens":9000,"cache_creation_input_tokens":0}}})"
      "\n").arg(QString::fromStdString(sid), folder, stamp);
  transcript.write(line.toUtf8());
}

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_LIVE_DAEMON_TEST_H_
