// Reply<T>: what a daemon command gives back, a future resolved on the main
// thread with the value or the error (see daemon_error.h); Done for
// commands that return nothing (a nil error on success).
//
//   commands.SuggestSlug(project).then(this, [](errs::Result<std::string> slug) { ... });
//   OnReply(commands.SuggestSlug(project), [](errs::Result<std::string> slug) { ... });
#ifndef CORVANE_STATE_REPLY_H_
#define CORVANE_STATE_REPLY_H_

#include <QFuture>
#include <memory>
#include <utility>

#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"

namespace corvane::state {

template <typename T>
using Reply = QFuture<errs::Result<T>>;
using Done = QFuture<errs::Error>;

// The text a reply given up without a result reads as (its promise was
// dropped: the commands went away with the call pending).
inline constexpr char kAbandonedReply[] = "the call was abandoned";

// Runs done exactly once with the reply's result, on the thread that
// resolves it (at once when it already has); a reply given up without a
// result gives the error kAbandonedReply.
template <typename T, typename F>
void OnReply(Reply<T> reply, F done) {
  auto once = std::make_shared<F>(std::move(done));
  reply.then([once](errs::Result<T> result) { (*once)(std::move(result)); }).onCanceled([once] {
    (*once)(errs::Result<T>(errs::New(kAbandonedReply)));
  });
}

// Runs done once the future has finished, also when it was given up.
template <typename F>
void OnFinished(QFuture<void> future, F done) {
  auto once = std::make_shared<F>(std::move(done));
  future.then([once] { (*once)(); }).onCanceled([once] { (*once)(); });
}

}  // namespace corvane::state

#endif  // CORVANE_STATE_REPLY_H_
