/*
 * Runs a child program through a heap-allocated Run that owns the QProcess, the time limit and the
 * collected output. Start connects the signals and launches the child; the child's end or a failed
 * start leads to Report, which queues the call to done and then the object's deletion. The caller
 * gets no handle: when receiver is gone the child still runs on, and just the call to done is
 * dropped.
 */
#include "app/OrvikClient/Sources/run_process.h"

#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace corvane::orvikclient {

namespace {

// One run; deletes itself when it has reported.
class Run : public QObject {
 public:
  Run(QObject* receiver, std::function<void(errs::Result<ProcessResult>)> done)
      : receiver_(receiver), done_(std::move(done)) {
    watchdog_.setSingleShot(true);
    watchdog_.setTimerType(Qt::PreciseTimer);
  }

  void Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& overlay, std::chrono::milliseconds timeout) {
    program_ = program;
    QStringList args;
    for (const std::string& a : arguments) args << QString::fromStdString(a);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert replaces a variable of the same name, so the overlay wins over the inherited value.
    for (const auto& [name, value] : overlay) env.insert(QString::fromStdString(name), QString::fromStdString(value));
    process_.setProgram(QString::fromStdString(program));
    process_.setArguments(args);
    process_.setProcessEnvironment(env);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Read as data arrives: a chatty child never fills its pipe.
    connect(&process_, &QProcess::readyReadStandardOutput, this,
            [this] { result_.stdout_bytes += process_.readAllStandardOutput(); });
    connect(&process_, &QProcess::readyReadStandardError, this,
            [this] { result_.stderr_bytes += process_.readAllStandardError(); });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) { Finished(code, how); });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      // A crash also emits finished, which reports it; after a failed start no finished comes, so
      // the report must be made here.
      if (error == QProcess::FailedToStart) {
        Report(errs::New("run " + program_ + ": " + process_.errorString().toStdString()));
      }
    });
    connect(&watchdog_, &QTimer::timeout, this, [this] {
      // Only the flag is set here and the report waits for Finished, so a child that exits with 0
      // after SIGTERM gives status 0 with timed_out true.
      result_.timed_out = true;
      process_.terminate();
    });
    process_.start();
    // A start that failed at once leaves no child to limit.
    if (process_.state() != QProcess::NotRunning) watchdog_.start(timeout);
  }

 private:
  void Finished(int code, QProcess::ExitStatus how) {
    watchdog_.stop();
    // Picks up output that no readyRead signal has delivered yet.
    result_.stdout_bytes += process_.readAllStandardOutput();
    result_.stderr_bytes += process_.readAllStandardError();
    // An exit with 3 gives 3; after a crash the code has no meaning, so -1 stands in.
    result_.status = how == QProcess::NormalExit ? code : -1;
    Report(std::move(result_));
  }

  // Always from the event loop, never inside Start.
  void Report(errs::Result<ProcessResult> outcome) {
    if (reported_) return;
    reported_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, outcome = std::move(outcome)]() mutable {
          if (receiver_) done_(std::move(outcome));
          deleteLater();
        },
        Qt::QueuedConnection);
  }

  QPointer<QObject> receiver_;
  std::function<void(errs::Result<ProcessResult>)> done_;
  std::string program_;
  QProcess process_;
  QTimer watchdog_;
  ProcessResult result_;
  bool reported_ = false;
};

}  // namespace

void RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& overlay, std::chrono::milliseconds timeout,
                QObject* receiver, std::function<void(errs::Result<ProcessResult>)> done) {
  (new Run(receiver, std::move(done)))->Start(program, arguments, overlay, timeout);
}

}  // namespace corvane::orvikclient
