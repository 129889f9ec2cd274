// Deferred: runs a function when it goes out of scope, for clean-ups that
// must happen on every way out, in the reverse order of their set-up.
//
//   sync::Deferred close_store([&] { store.Close(); });
#ifndef CORVANE_SYNC_DEFERRED_H_
#define CORVANE_SYNC_DEFERRED_H_

#include <functional>
#include <utility>

namespace corvane::sync {

class Deferred {
 public:
  explicit Deferred(std::function<void()> f) : f_(std::move(f)) {}
  ~Deferred() {
    if (f_) f_();
  }
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;

 private:
  std::function<void()> f_;
};

}  // namespace corvane::sync

#endif  // CORVANE_SYNC_DEFERRED_H_
