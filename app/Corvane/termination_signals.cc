// Before any Qt header: Qt's "signals" keyword is a parameter name there.
#include "core/internal/sig/signal_pipe.h"
// Then the rest.
#include "app/Corvane/State/app_log.h"
#include "app/Corvane/termination_signals.h"

namespace corvane::app {

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), pipe_(std::make_unique<sig::SignalPipe>(std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP})) {
  if (errs::Error err = pipe_->Open()) {
    qCWarning(state::AppLog).noquote() << "termination signals:" << QString::fromStdString(err.message());
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipe_->fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    for (int signo : pipe_->Take()) emit Received(signo);
  });
}

TerminationSignals::~TerminationSignals() {
  notifier_.reset();
  pipe_->Close();
}

}  // namespace corvane::app
