// WaitGroup: counts work in progress so that one thread can wait until all
// of it has finished. Safe from any thread.
//
//   wg.Add();
//   std::thread([&] { work(); wg.Done(); }).detach();
//   wg.Wait();
#ifndef CORVANE_SYNC_WAIT_GROUP_H_
#define CORVANE_SYNC_WAIT_GROUP_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvane::sync {

class WaitGroup {
 public:
  void Add();
  // Each Done matches one earlier Add.
  void Done();
  // Blocks until every Add has had its Done.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int64_t count_ = 0;  // guarded by mu_
};

}  // namespace corvane::sync

#endif  // CORVANE_SYNC_WAIT_GROUP_H_
