// A home folder of its own for the client's tests against the real orvik and
// orvikd: the test process itself takes HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME from it (the launcher's children inherit them), and
// whatever daemon runs for it at the end is killed.
#ifndef CORVANE_ORVIKCLIENT_TESTS_TEST_HOME_H_
#define CORVANE_ORVIKCLIENT_TESTS_TEST_HOME_H_

#include <signal.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "app/OrvikClient/Sources/build_facts.h"

namespace orvikclient_test {

class TestHome {
 public:
  // In a folder of the temporary folder whose name begins with name.
  explicit TestHome(const QString& name = "corvane-home") : dir_(QDir::tempPath() + "/" + name + "-XXXXXX") {
    QDir(dir_.path()).mkpath("config/corvane");
    qputenv("HOME", dir_.path().toUtf8());
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    qputenv("SHELL", "/bin/sh");
    qunsetenv("ORVIK_CHANNEL");
  }
  ~TestHome() {
    KillDaemon();
    if (daemon_) {
      daemon_->kill();
      daemon_->waitForFinished(10000);
    }
    EndHomeProcesses();
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  QString Path() const { return dir_.path(); }
  QString Run() const {
    return dir_.path() + (corvane::orvikclient::CurrentChannel() == "dev" ? "/.orvik-dev/run" : "/.orvik/run");
  }
  std::string Socket() const { return (Run() + "/orvikd.sock").toStdString(); }

  // orvik args... in this home with the app's channel; out and exit code.
  struct Ran {
    int code = -1;
    QByteArray out;
    QByteArray err;
  };
  Ran Orvik(const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVIK_CHANNEL", QString::fromStdString(corvane::orvikclient::CurrentChannel()));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(ORVIK_BIN, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
  }

  // Runs `orvik daemon` in the foreground, with the session host of this
  // build and no idle exit, and waits until it answers.
  void StartDaemon() {
    daemon_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVIK_CHANNEL", QString::fromStdString(corvane::orvikclient::CurrentChannel()));
    daemon_->setProcessEnvironment(env);
    daemon_->setStandardInputFile(QProcess::nullDevice());
    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_->start(ORVIK_BIN, {"daemon", "--session-bin", ORVIK_SESSION_BIN, "--idle-timeout", "0"});
    QVERIFY(daemon_->waitForStarted());
    QVERIFY2(QTest::qWaitFor([&] { return Orvik({"daemon", "status"}).code == 0; }, 60000), "orvikd never answered");
  }

  // A git repository with one commit at <home>/name: its path.
  QString InitRepo(const QString& name) const {
    QString repo = dir_.path() + "/" + name;
    QDir().mkpath(repo);
    for (const QStringList& args : {QStringList{"init", "-q", "-b", "main"},
                                    QStringList{"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q",
                                                "--allow-empty", "-m", "first"}}) {
      QProcess git;
      git.setWorkingDirectory(repo);
      git.start("git", args);
      git.waitForFinished(60000);
    }
    return repo;
  }

  // The daemon's pid from its lock file, 0 when there is none.
  qint64 DaemonPid() const {
    QFile lock(Run() + "/orvikd.lock");
    if (!lock.open(QIODevice::ReadOnly)) return 0;
    return lock.readAll().trimmed().toLongLong();
  }

  // Sends SIGSTOP to pid and waits until every thread of it has stopped,
  // so that nothing it was about to answer still gets out.
  static bool Stop(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    return QTest::qWaitFor(
        [pid] {
          QDir tasks("/proc/" + QString::number(pid) + "/task");
          for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(tid) + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            QByteArray text = stat.readAll();
            qsizetype end = text.lastIndexOf(')');
            if (end < 0 || end + 2 >= text.size() || text[end + 2] != 'T') return false;
          }
          return true;
        },
        10000);
  }

  // Kills the daemon of this home, checked to run with this HOME.
  void KillDaemon() const {
    qint64 pid = DaemonPid();
    if (pid <= 1) return;
    QFile environ("/proc/" + QString::number(pid) + "/environ");
    if (!environ.open(QIODevice::ReadOnly)) return;
    QByteArray home = "HOME=" + dir_.path().toUtf8();
    QList<QByteArray> vars = environ.readAll().split('\0');
    if (vars.contains(home)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

 private:
  // Session hosts outlive the daemon: every process of this home goes.
  void EndHomeProcesses() const {
    QByteArray home = "HOME=" + dir_.path().toUtf8();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
      bool numeric = false;
      qint64 pid = entry.toLongLong(&numeric);
      if (!numeric || pid == QCoreApplication::applicationPid()) continue;
      QFile environ("/proc/" + entry + "/environ");
      if (!environ.open(QIODevice::ReadOnly)) continue;
      if (environ.readAll().split('\0').contains(home)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }

  QTemporaryDir dir_;
  std::unique_ptr<QProcess> daemon_;
};

}  // namespace orvikclient_test

#endif  // CORVANE_ORVIKCLIENT_TESTS_TEST_HOME_H_
