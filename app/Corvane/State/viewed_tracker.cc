/*
 * Turns application and window signals into a serial stream of reports. The signals go through
 * Refresh, which arms a zero-interval timer; Flush then evaluates the rule, compares the answer
 * with sent_ and queues a report, and SendNext hands one report at a time to send_. Finished deals
 * with the reply before the next report leaves.
 */
#include "app/Corvane/State/viewed_tracker.h"

#include "app/Corvane/State/app_log.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>

#include "app/Corvane/State/daemon_error.h"

namespace corvane::state {

namespace {


// A reply that ends without a value (its promise went away) counts as a
// failure like any other.
errs::Error Outcome(const QFuture<errs::Error>& reply) {
  if (reply.isCanceled() || reply.resultCount() == 0) return errs::New("the report was abandoned");
  return reply.result();
}

bool Unreachable(const errs::Error& err) {
  const DaemonError* e = errs::Detail<DaemonError>(err);
  return e != nullptr && (e->kind == DaemonError::Kind::kNotConnected || e->kind == DaemonError::Kind::kTooOld);
}

// The window has the focus, or an open menu of it does: a popup takes the
// focus window while it is open, but the window stays the one in use.
bool HasFocus(const QWindow* window) {
  // With a submenu open over a menu of window, the walk goes submenu, menu, window and the result
  // is true; a focused dialog is no popup, so it ends the walk at once with false.
  const QWindow* focus = QGuiApplication::focusWindow();
  while (focus != nullptr && focus != window && focus->type() == Qt::Popup) focus = focus->transientParent();
  return focus == window;
}

}  // namespace

ViewedInput ViewedWindowFacts(const QWindow* window, bool palette_key) {
  ViewedInput in;
  if (window == nullptr) return in;
  in.app_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
  in.window_key = HasFocus(window);
  in.palette_key = palette_key;
  in.window_visible = window->isVisible() && window->isExposed() && !(window->windowStates() & Qt::WindowMinimized);
  return in;
}

ViewedTracker::ViewedTracker(Input input, Send send, QObject* parent)
    : QObject(parent), input_(std::move(input)), send_(std::move(send)) {
  timer_.setSingleShot(true);
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &ViewedTracker::Flush);
}

void ViewedTracker::Start(QWindow* window) {
  if (started_ || window == nullptr) return;
  started_ = true;
  window_ = window;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app != nullptr) {
    connect(app, &QGuiApplication::applicationStateChanged, this, &ViewedTracker::Refresh);
    connect(app, &QGuiApplication::focusWindowChanged, this, &ViewedTracker::Refresh);
  }
  connect(window, &QWindow::windowStateChanged, this, &ViewedTracker::Refresh);
  connect(window, &QWindow::visibleChanged, this, &ViewedTracker::Refresh);
  connect(window, &QWindow::activeChanged, this, &ViewedTracker::Refresh);
  // Exposure has no signal: its events are watched.
  window->installEventFilter(this);
  Refresh();
}

bool ViewedTracker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Expose) Refresh();
  // The base class returns false, so the window still receives the event.
  return QObject::eventFilter(watched, event);
}

void ViewedTracker::Refresh() {
  if (!stopped_ && !timer_.isActive()) timer_.start();
}

void ViewedTracker::Flush() {
  // A direct call also covers an evaluation still pending, so the timer must not fire for it
  // again.
  timer_.stop();
  if (stopped_) return;
  std::optional<std::string> v = ViewedRule::ViewedSession(input_());
  if (sent_.known && sent_.session == v) return;
  // Recorded on queueing, not on reply: with s1 in flight, a change to none and then to s2 queues
  // both, each compared with the answer before it.
  sent_ = Sent{true, v};
  queue_.push_back(Report{std::move(v), {}, false});
  SendNext();
}

void ViewedTracker::Resend() {
  sent_ = Sent{};
  Refresh();
}

void ViewedTracker::ClearForQuit(std::function<void()> done) {
  stopped_ = true;
  timer_.stop();
  sent_ = Sent{true, std::nullopt};
  // Skips the comparison with sent_, so done has a report to wait for even when "no session" was
  // already the last answer.
  queue_.push_back(Report{std::nullopt, std::move(done), true});
  SendNext();
}

void ViewedTracker::SendNext() {
  if (in_flight_ != nullptr || queue_.empty()) return;
  Report report = std::move(queue_.front());
  queue_.pop_front();
  in_flight_ = new QFutureWatcher<errs::Error>(this);
  // Queued, so that a quit callback that destroys the tracker does not
  // destroy the watcher inside its own signal.
  connect(
      in_flight_, &QFutureWatcherBase::finished, this,
      [this, report] {
        errs::Error err = Outcome(in_flight_->future());
        in_flight_->deleteLater();
        // Cleared before SendNext below, which returns at once while a watcher is set.
        in_flight_ = nullptr;
        // The quit callback run by Finished may delete this tracker; the pointer is then null and
        // no member is touched.
        QPointer<ViewedTracker> self(this);
        Finished(report, err);
        if (self != nullptr) SendNext();
      },
      Qt::QueuedConnection);
  // Set after connecting, so that a reply that has already finished is still noticed.
  in_flight_->setFuture(send_(report.session));
}

void ViewedTracker::Finished(const Report& report, const errs::Error& err) {
  if (report.quit) {
    if (report.quit_done) report.quit_done();
    return;
  }
  if (err.ok()) return;
  if (Unreachable(err)) {
    qCDebug(AppLog, "set viewed: daemon not reachable or too old");
    return;
  }
  qCCritical(AppLog, "set viewed: %s", err.message().c_str());
  // If s1 fails after s2 was queued, sent_ stays s2; if s1 is still the latest, forgetting it lets
  // the next Flush send it again.
  if (sent_.known && sent_.session == report.session) sent_ = Sent{};
}

}  // namespace corvane::state
