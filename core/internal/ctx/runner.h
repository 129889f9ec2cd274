// The shared callback thread that runs AfterFunc functions, started on first
// use. Internal to this package.
#ifndef CORVANE_CTX_RUNNER_H_
#define CORVANE_CTX_RUNNER_H_

#include <functional>
#include <vector>

namespace corvane::ctx::detail {

// Queues the functions; they run in order on the callback thread.
void RunLater(std::vector<std::function<void()>> fns);

}  // namespace corvane::ctx::detail

#endif  // CORVANE_CTX_RUNNER_H_
