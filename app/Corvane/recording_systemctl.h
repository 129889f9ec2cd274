// RecordingSystemctl: a `systemctl` script put first on PATH for the
// tests. Each run appends its arguments as one line to a log; `show`
// answers the unit's LoadState ("not-found" unless the test says
// otherwise); a verb the test makes fail exits 1. CI has no user service
// manager, and orvik asks `systemctl --user show` whenever a session bus is
// set.
#ifndef CORVANE_APP_RECORDING_SYSTEMCTL_H_
#define CORVANE_APP_RECORDING_SYSTEMCTL_H_

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace corvane::app_test {

class RecordingSystemctl {
 public:
  RecordingSystemctl() : old_path_(qEnvironmentVariable("PATH")) {
    QString script =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$*\" >> '" +
        Log() +
        "'\n"
        "for word in \"$@\"; do\n"
        "  if [ -f '" +
        dir_.path() +
        "/fail-'\"$word\" ]; then echo \"$word failed\" >&2; exit 1; fi\n"
        "  if [ \"$word\" = show ]; then cat '" +
        dir_.path() +
        "/load-state' 2>/dev/null || echo not-found; fi\n"
        "done\n";
    QFile file(dir_.path() + "/systemctl");
    file.open(QIODevice::WriteOnly);
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (dir_.path() + ":" + old_path_).toUtf8());
  }
  ~RecordingSystemctl() { qputenv("PATH", old_path_.toUtf8()); }
  RecordingSystemctl(const RecordingSystemctl&) = delete;
  RecordingSystemctl& operator=(const RecordingSystemctl&) = delete;

  QString Log() const { return dir_.path() + "/calls.log"; }
  // The runs so far, one line of arguments each.
  QStringList Runs() const {
    QFile log(Log());
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // How many runs had word among their arguments.
  int Count(const QString& word) const {
    int n = 0;
    for (const QString& run : Runs()) n += run.split(' ').contains(word) ? 1 : 0;
    return n;
  }
  // What `show` answers from now on.
  void SetLoadState(const QString& state) const {
    QFile file(dir_.path() + "/load-state");
    file.open(QIODevice::WriteOnly);
    file.write(state.toUtf8() + "\n");
  }
  // Runs with verb among their arguments exit 1 from now on.
  void Fail(const QString& verb) const {
    QFile file(dir_.path() + "/fail-" + verb);
    file.open(QIODevice::WriteOnly);
  }

 private:
  QTemporaryDir dir_;
  QString old_path_;
};

}  // namespace corvane::app_test

#endif  // CORVANE_APP_RECORDING_SYSTEMCTL_H_
