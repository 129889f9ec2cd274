// StopRequests: the reasons for the daemon to stop serving, as they arrive.
//
// A restart request, the idle watcher firing and the end of the start-up
// context (a signal) may each come from any thread; Run waits for the
// first. Restart requests form a queue of capacity one: a request while one
// is pending is dropped, so two requests in a row make one restart.
#ifndef CORVANE_DAEMON_STOP_REQUESTS_H_
#define CORVANE_DAEMON_STOP_REQUESTS_H_

#include <condition_variable>
#include <mutex>

namespace corvane::daemon {

enum class StopReason { kRestart, kIdle, kSignal };

class StopRequests {
 public:
  // Never blocks. False when a request was already pending.
  bool Restart();
  void Idle();
  void Signal();

  // The first reason that arrived; blocks until there is one. When several
  // are ready at once any one of them may win.
  StopReason Wait();

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  bool restart_ = false;  // guarded by mu_
  bool idle_ = false;     // guarded by mu_
  bool signal_ = false;   // guarded by mu_
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_STOP_REQUESTS_H_
