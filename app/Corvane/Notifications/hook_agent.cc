/*
 * Drives orvik's notification hook from a child shell script and watches the mirror for the
 * result. The constructor writes the script, which later Says calls run; each run is followed by a
 * wait on the mirror, and the run is repeated while the last message has not turned up.
 */
#include "app/Corvane/Notifications/hook_agent.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include "app/OrvikClient/Sources/build_facts.h"

namespace corvane::notifications {
namespace {

// orvik is $1; one hook run for each further argument, with that message.
constexpr char kScript[] = R"(#!/bin/sh
orvik=$1
shift
for m in "$@"; do
  printf '{"session_id":"conv-1","notification_type":"permission_prompt","message":"%s"}' "$m" |
    "$orvik" hook claude Notification
done
)";

constexpr int kWaitMs = 60000;

}  // namespace

HookAgent::HookAgent(const QString& folder, const QString& orvik, const QString& session)
    : script_(folder + "/claude-agent"), orvik_(orvik), session_(session) {
  QFile file(script_);
  if (file.open(QIODevice::WriteOnly)) file.write(kScript);
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool HookAgent::Says(const state::DaemonState& state, const QStringList& messages) const {
  auto held = [&] {
    auto newest = state.NewestUnread();
    return newest && QString::fromStdString(newest->body()) == messages.last();
  };
  // If the last message is already the newest unread, no script is started. messages must not be
  // empty, as held calls last().
  for (int attempt = 0; attempt < 5 && !held(); ++attempt) {
    QProcess agent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVIK_CHANNEL", QString::fromStdString(orvikclient::CurrentChannel()));
    env.insert("ORVIK_SESSION", session_);
    agent.setProcessEnvironment(env);
    agent.start(script_, QStringList{orvik_} + messages);
    // The exit code is that of the script's last pipeline, the last message's hook. A failed run
    // ends the call; only a quiet one is repeated.
    if (!agent.waitForFinished(kWaitMs) || agent.exitCode() != 0) return false;
    if (QTest::qWaitFor(held, 20000)) break;
  }
  return held();
}

}  // namespace corvane::notifications
