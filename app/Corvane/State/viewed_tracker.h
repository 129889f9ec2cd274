// ViewedTracker: tells the daemon which session the user is looking at,
// and tells it again whenever the answer changes.
//
// The main window controller makes one, with a function giving the current
// ViewedInput and a function sending an answer (DaemonCommands::SetViewed),
// starts it on the main window, and asks for a refresh when the palette's
// focus or what the workspace page shows changes; Resend on every
// (re)connection, so that each new daemon connection learns the answer.
//
//   ViewedTracker tracker(
//       [&] { return controller.ViewedInput(); },
//       [&](std::optional<std::string> s) { return commands.SetViewed(s); });
//   tracker.Start(window.windowHandle());
//   ...
//   tracker.ClearForQuit([&] { /* the report is done: quit now */ });
//
// Every refresh of one event-loop turn leads to one evaluation after that
// turn (a zero-time single-shot timer, no timed delay); only a changed
// answer is sent; sends reach the daemon in the order of evaluation, the
// next one waiting for the previous reply. A failed send is logged on
// "io.mirelot.corvane.app": not connected or too old at debug level ("set
// viewed: daemon not reachable or too old"), its answer counted as sent
// (the next connection's Resend repeats it); any other at critical level
// ("set viewed: <error>"), its answer then counted as never sent, so that
// the next evaluation sends it again. Nothing retries on its own.
//
// Main thread only. Destroying the tracker drops its queued sends and
// their callbacks.
#ifndef CORVANE_STATE_VIEWED_TRACKER_H_
#define CORVANE_STATE_VIEWED_TRACKER_H_

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "app/Corvane/State/reply.h"
#include "app/Corvane/State/viewed_rule.h"

class QWindow;

namespace corvane::state {

// The window facts of the input, the rest left none: app_active from
// QGuiApplication::applicationState, window_key when window (or a menu
// popup of it) is the focus window, palette_key as given (the palette has the focus and its parent
// is window), window_visible when window is visible, exposed and not
// minimised (X11 reports no occlusion). All false without a window.
ViewedInput ViewedWindowFacts(const QWindow* window, bool palette_key);

class ViewedTracker : public QObject {
 public:
  using Input = std::function<ViewedInput()>;
  using Send = std::function<Done(std::optional<std::string> session)>;

  ViewedTracker(Input input, Send send, QObject* parent = nullptr);

  // Follows the application's state, the focus window and window's
  // visibility, exposure and minimising, and queues a first evaluation.
  // Does nothing when already started.
  void Start(QWindow* window);

  // Queues an evaluation unless one is queued.
  void Refresh();
  // Evaluates now and sends the answer if it changed.
  void Flush();
  // Forgets what was sent and queues an evaluation, so the current answer
  // is sent again.
  void Resend();
  // Stops for good and sends "no session" after any send before it; done
  // runs when that send has finished, whether it failed or not.
  void ClearForQuit(std::function<void()> done);

  // An evaluation is queued.
  bool scheduled() const { return timer_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What was last handed to send: nothing yet (known false), no session,
  // or a session.
  struct Sent {
    bool known = false;
    std::optional<std::string> session;
  };
  struct Report {
    std::optional<std::string> session;
    std::function<void()> quit_done;  // set only for the quit report
    bool quit = false;
  };

  void SendNext();
  void Finished(const Report& report, const errs::Error& err);

  Input input_;
  Send send_;
  Sent sent_;
  QTimer timer_;
  bool stopped_ = false;
  bool started_ = false;
  QPointer<QWindow> window_;
  std::deque<Report> queue_;
  QFutureWatcher<errs::Error>* in_flight_ = nullptr;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_VIEWED_TRACKER_H_
