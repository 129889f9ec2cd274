// TerminationSignals: SIGTERM, SIGINT and SIGHUP as a Qt signal, so that a
// logout or a Ctrl-C quits the program the way its Quit item does (with
// the viewed-session reset) instead of killing it at once.
//
//   TerminationSignals signals;
//   QObject::connect(&signals, &TerminationSignals::Received, &app, &AppDelegate::RequestQuit);
//
// Without the pipe (logged), the signals keep their default action. Main
// thread only.
#ifndef CORVANE_APP_TERMINATION_SIGNALS_H_
#define CORVANE_APP_TERMINATION_SIGNALS_H_

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace corvane::sig {
class SignalPipe;
}  // namespace corvane::sig

namespace corvane::app {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 Q_SIGNALS:
  // Once per signal taken.
  void Received(int signo);

 private:
  std::unique_ptr<sig::SignalPipe> pipe_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace corvane::app

#endif  // CORVANE_APP_TERMINATION_SIGNALS_H_
