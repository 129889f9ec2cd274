// deferred: runs a function when it goes out of scope, for clean-ups that
// must happen on every way out, in the reverse order of their set-up.
#ifndef CORVANE_DAEMON_DEFER_H_
#define CORVANE_DAEMON_DEFER_H_

#include <functional>
#include <utility>

namespace corvane::daemon {

class deferred {
 public:
  explicit deferred(std::function<void()> f) : f_(std::move(f)) {}
  ~deferred() {
    if (f_) f_();
  }
  deferred(const deferred&) = delete;
  deferred& operator=(const deferred&) = delete;

 private:
  std::function<void()> f_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_DEFER_H_
