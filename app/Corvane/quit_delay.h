// QuitDelay: races an operation against a time limit on the main thread's
// event loop. done runs exactly once, when the operation reports that it
// finished or when the limit has passed, whichever comes first. The loser
// is not cancelled: the operation may still finish later, and its report
// then does nothing.
//
//   QuitDelay::Wait(500ms, this, [&](std::function<void()> finished) {
//     commands.SetViewed(std::nullopt).then(this, [finished](errs::Error) { finished(); });
//   }, [&] { emit Terminate(); });
//
// The operation runs at once, inside Wait; finished may be called from
// inside it, later, or never, and more than once. done is dropped when
// context is destroyed first. Main thread only.
#ifndef CORVANE_APP_QUIT_DELAY_H_
#define CORVANE_APP_QUIT_DELAY_H_

#include <QObject>
#include <chrono>
#include <functional>

namespace corvane::app {

namespace QuitDelay {

void Wait(std::chrono::milliseconds limit, QObject* context,
          const std::function<void(std::function<void()> finished)>& operation, std::function<void()> done);

}  // namespace QuitDelay

}  // namespace corvane::app

#endif  // CORVANE_APP_QUIT_DELAY_H_
