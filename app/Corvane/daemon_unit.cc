/*
 * Writes the daemon's systemd user unit so that it matches this build, and removes it on request.
 * Registering compares the file on disk with freshly built content, rewrites it only on a
 * difference, logs the user manager's status and reloads the manager only after a rewrite. Work
 * that needs systemctl runs through callbacks. Failures go to the log and not to the caller, so
 * the caller's callback means that the attempt is over, not that it worked. Nothing here starts or
 * stops the daemon.
 */
#include "app/Corvane/daemon_unit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <memory>

#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/log.h"
#include "app/OrvikClient/Sources/run_process.h"
#include "core/internal/channel/channel.h"

namespace corvane::app {

namespace {

using orvikclient::DaemonLog;
using Done = std::function<void()>;

// Both the unit's file name and its ORVIK_SERVICE_LABEL come from here, so the two agree within a
// channel.
std::string Label() { return channel::Channel(orvikclient::CurrentChannel()).LaunchdLabel(); }

// One word of a unit line, quoted for systemd: its own specifiers (%) and
// variables ($) doubled, backslashes and quotes escaped.
QString UnitWord(const QString& text) {
  // For example, /opt/a"b%c becomes "/opt/a\"b%%c" with the outer quotes included.
  QString out;
  for (QChar c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return '"' + out + '"';
}

// Whether systemctl can reach a user manager at all; it finds one only
// through these.
bool UserManagerReachable() {
  // Either variable is enough; one that is set but empty counts as missing.
  return !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// `systemctl --user <args>`; done gets the output, or an error text.
void Systemctl(const std::vector<std::string>& args, QObject* receiver,
               std::function<void(bool ok, const QString& text)> done) {
  std::vector<std::string> full = {"--user"};
  full.insert(full.end(), args.begin(), args.end());
  orvikclient::RunProcess("systemctl", full, {}, DaemonUnit::kSystemctlLimit, receiver,
                          [args, done = std::move(done)](errs::Result<orvikclient::ProcessResult> r) {
                            if (!r.ok()) return done(false, QString::fromStdString(r.error().message()));
                            // Trimmed because systemctl ends its output with a newline, while
                            // Describe compares the whole string.
                            QString output = QString::fromUtf8(r->stdout_bytes + r->stderr_bytes).trimmed();
                            QString verb = QString::fromStdString(args.front());
                            // Tested before the exit status, so a run cut off by the limit is
                            // reported as a timeout whatever its status says.
                            if (r->timed_out) return done(false, "systemctl " + verb + ": timed out");
                            if (r->status != 0) {
                              return done(false, "systemctl " + verb + ": exit " + QString::number(r->status) +
                                                     (output.isEmpty() ? QString() : ": " + output));
                            }
                            done(true, output);
                          });
}

// The unit's state in the words of the registration: the manager's
// LoadState "loaded" is enabled, "not-found" not registered.
QString Describe(const QString& load_state) {
  if (load_state == "loaded") return "enabled";
  if (load_state == "not-found") return "not registered";
  return "unknown (" + load_state + ")";
}

void Status(QObject* receiver, std::function<void(const QString& text)> done) {
  // With --value the answer is the bare state, without a "LoadState=" prefix. A failed query still
  // calls done, with a text to log.
  Systemctl({"show", "--property=LoadState", "--value", DaemonUnit::Name().toStdString()}, receiver,
            [done = std::move(done)](bool ok, const QString& text) {
              done(ok ? Describe(text) : "unavailable: " + text);
            });
}

void Reload(QObject* receiver, std::function<void(bool ok, const QString& text)> done) {
  Systemctl({"daemon-reload"}, receiver, std::move(done));
}

// Runs done on a later turn, as the systemctl paths do.
void Later(QObject* receiver, Done done) {
  // The zero timer fires from the event loop, so done never runs inside the caller's own call; it
  // is dropped if receiver is destroyed first.
  QTimer::singleShot(0, receiver, std::move(done));
}

}  // namespace

DaemonUnit::DaemonUnit(std::string orvik_path) : orvik_path_(std::move(orvik_path)) {}

QString DaemonUnit::Name() { return QString::fromStdString(Label()) + ".service"; }

QString DaemonUnit::Path() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one: with the home /home/u the unit then
  // goes under /home/u/.config/systemd/user/.
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + "/.config";
  return config + "/systemd/user/" + Name();
}

QString DaemonUnit::Content() const {
  QString label = QString::fromStdString(Label());
  QString channel = QString::fromStdString(orvikclient::CurrentChannel());
  // Register compares this text byte for byte, so a part that varied between runs would force a
  // rewrite and a reload at every start. KillMode=process makes systemd stop only the main process
  // and leave its children running; Restart=on-failure leaves a clean exit alone.
  return "# Written by Corvane at each start; changes made here are replaced.\n"
         "[Unit]\n"
         "Description=Corvane daemon (orvikd)\n"
         "\n"
         "[Service]\n"
         "ExecStart=" +
         UnitWord(QString::fromStdString(orvik_path_)) +
         " daemon\n"
         "Environment=" +
         UnitWord("ORVIK_CHANNEL=" + channel) +
         "\n"
         "Environment=" +
         UnitWord("ORVIK_SERVICE_LABEL=" + label) +
         "\n"
         "KillMode=process\n"
         "Restart=on-failure\n";
}

void DaemonUnit::Register(QObject* receiver, Done done) const {
  QPointer<QObject> alive(receiver);
  // Each path below ends in finish, which does nothing once receiver is gone, so done may use
  // receiver's state.
  Done finish = [alive, done = std::move(done)] {
    if (alive) done();
  };
  QString path = Path();
  QByteArray content = Content().toUtf8();

  // Checked before the file is touched: a unit already on disk stays as it is when this build has
  // no daemon to name.
  if (!QFileInfo(QString::fromStdString(orvik_path_)).isExecutable()) {
    qCInfo(DaemonLog) << "agent status not found";
    qCCritical(DaemonLog).noquote() << "agent register failed: no orvik at" << QString::fromStdString(orvik_path_);
    return Later(receiver, finish);
  }

  QFile existing(path);
  bool present = existing.open(QIODevice::ReadOnly);
  // A missing or unreadable file leaves present false, so it counts as different and is written.
  bool same = present && existing.readAll() == content;
  existing.close();
  bool changed = false;
  if (!same) {
    // QSaveFile replaces the unit only at commit, so a failed write leaves the old one whole. The
    // directory has to be made before open, which creates its temporary file there.
    QSaveFile file(path);
    bool written = QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
                   file.write(content) == content.size() && file.commit();
    if (!written) {
      qCCritical(DaemonLog).noquote() << "agent register failed: write" << path + ":" << file.errorString();
      return Later(receiver, finish);
    }
    changed = true;
    if (present) {
      qCWarning(DaemonLog).noquote() << "unit" << path << "differed from this build's, rewritten";
    } else {
      qCInfo(DaemonLog).noquote() << "unit" << path << "written";
    }
  }

  // The unit is on disk by now, so a user manager that starts later can still read it.
  if (!UserManagerReachable()) {
    qCInfo(DaemonLog) << "agent status unavailable: no user service manager to reach";
    return Later(receiver, finish);
  }
  Status(receiver, [receiver, changed, finish](const QString& status) {
    qCInfo(DaemonLog).noquote() << "agent status" << status;
    // The manager needs no reload for a file that did not change.
    if (!changed) return finish();
    Reload(receiver, [receiver, finish](bool ok, const QString& text) {
      if (!ok) {
        qCCritical(DaemonLog).noquote() << "agent register failed:" << text;
        return finish();
      }
      // The status afterwards is only logged: start-up need not wait.
      finish();
      Status(receiver, [](const QString& after) { qCInfo(DaemonLog).noquote() << "agent registered, status" << after; });
    });
  });
}

// A missing file counts as already unregistered and causes no reload, so repeated calls are
// harmless.
void DaemonUnit::Unregister(QObject* receiver, Done done) const {
  QPointer<QObject> alive(receiver);
  Done finish = [alive, done = std::move(done)] {
    if (alive) done();
  };
  QFile file(Path());
  if (!file.exists()) {
    qCInfo(DaemonLog) << "agent unregistered";
    return Later(receiver, finish);
  }
  if (!file.remove()) {
    qCCritical(DaemonLog).noquote() << "agent unregister failed:" << file.errorString();
    return Later(receiver, finish);
  }
  qCInfo(DaemonLog) << "agent unregistered";
  if (!UserManagerReachable()) return Later(receiver, finish);
  // The reload comes after the removal because the manager rereads its unit files then. If it
  // fails the file is still gone, and done runs all the same.
  Reload(receiver, [finish](bool ok, const QString& text) {
    if (!ok) qCCritical(DaemonLog).noquote() << "agent unregister failed:" << text;
    finish();
  });
}

}  // namespace corvane::app
