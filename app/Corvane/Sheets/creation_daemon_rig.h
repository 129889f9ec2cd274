// For the creation models' tests against the real orvikd: the usage tests'
// live daemon (a home of its own, the launcher, the event stream feeding a
// mirror, the commands over its connection) with an agent of our own, a
// shell script that writes down how it was started; and a git repository
// whose origin is a bare repository beside it.
//
//   CreationRig rig;       // the agent is configured, nothing runs yet
//   rig.Start();           // daemon up, mirror connected
//   v1::Project project = rig.AddRepo("repo");
//   rig.AgentRan();        // what the agent wrote, once it has
#ifndef CORVANE_SHEETS_CREATION_DAEMON_RIG_H_
#define CORVANE_SHEETS_CREATION_DAEMON_RIG_H_

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "app/Corvane/Usage/live_daemon_test.h"

namespace corvane::sheets::testing {

inline constexpr int kDaemonWaitMs = 120000;
// The agent's name in the daemon's configuration.
inline constexpr char kAgent[] = "scripted";

class CreationRig {
 public:
  CreationRig() {
    QString script = live.home.Path() + "/agent.sh";
    QFile agent(script);
    agent.open(QIODevice::WriteOnly);
    // The prompt comes on the command line; the script records it and its
    // folder, then stays like an agent waiting for its user.
    agent.write("#!/bin/sh\n"
                "{ pwd; printf '%s\\n' \"$@\"; } > \"$HOME/agent.out.tmp\"\n"
                "mv \"$HOME/agent.out.tmp\" \"$HOME/agent.out\"\n"
                "exec sleep 600\n");
    agent.close();
    agent.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(live.home.Path() + "/config/corvane/config.toml");
    config.open(QIODevice::Append);
    config.write(QStringLiteral("\n[agents.%1]\ncommand = [\"%2\"]\nprompt_args = [\"{prompt}\"]\n")
                     .arg(kAgent, script)
                     .toUtf8());
  }

  void Start() { live.Start(); }

  // Runs git in folder; false when it fails.
  static bool Git(const QString& folder, const QStringList& args) {
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start("git", QStringList{"-c", "user.name=t", "-c", "user.email=t@e"} + args);
    if (!git.waitForFinished(60000) || git.exitCode() != 0) {
      qWarning("git %s: %s", qPrintable(args.join(' ')), git.readAllStandardError().constData());
      return false;
    }
    return true;
  }

  // <home>/name with a commit of README, pushed to <home>/name-origin.git;
  // added as a project, which is returned once the mirror has it.
  v1::Project AddRepo(const QString& name) {
    const QString home = live.home.Path();
    const QString origin = home + "/" + name + "-origin.git";
    const QString repo = home + "/" + name;
    QDir().mkpath(origin);
    if (!Git(origin, {"init", "-q", "--bare", "-b", "main"}) || !Git(home, {"clone", "-q", origin, repo})) return {};
    QFile readme(repo + "/README");
    readme.open(QIODevice::WriteOnly);
    readme.write("hello\n");
    readme.close();
    if (!Git(repo, {"symbolic-ref", "HEAD", "refs/heads/main"}) || !Git(repo, {"add", "README"}) ||
        !Git(repo, {"commit", "-q", "-m", "first"}) || !Git(repo, {"push", "-q", "origin", "main"})) {
      return {};
    }
    orvikclient_test::TestHome::Ran added = live.home.Orvik({"project", "add", repo});
    if (added.code != 0) qWarning("project add: %s", added.err.constData());
    v1::Project found;
    (void)QTest::qWaitFor(
        [&] {
          for (const auto& [id, p] : live.state.projects()) {
            if (p.name() == name.toStdString()) found = p;
          }
          return !found.id().empty();
        },
        kDaemonWaitMs);
    return found;
  }

  // The project's workspaces as the mirror holds them.
  std::vector<v1::Workspace> Workspaces(const std::string& project) const {
    std::vector<v1::Workspace> out;
    for (const auto& [id, w] : live.state.workspaces()) {
      if (w.project_id() == project) out.push_back(w);
    }
    return out;
  }

  // What the agent wrote (its folder, then its arguments), empty until it
  // has run.
  QString AgentRan() const {
    QFile out(live.home.Path() + "/agent.out");
    if (!out.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(out.readAll());
  }

  // The daemon's attachment folder of a session.
  QString AttachmentFolder(const std::string& session) const {
    return QFileInfo(live.home.Run()).path() + "/attachments/" + QString::fromStdString(session);
  }

  corvane::usage::LiveDaemon live;
};

}  // namespace corvane::sheets::testing

#endif  // CORVANE_SHEETS_CREATION_DAEMON_RIG_H_
