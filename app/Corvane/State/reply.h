// Reply<T>: what a daemon command gives back, a future resolved on the main
// thread with the value or the error (see daemon_error.h); Done for
// commands that return nothing (a nil error on success).
//
//   commands.SuggestSlug(project).then(this, [](errs::Result<std::string> slug) { ... });
#ifndef CORVANE_STATE_REPLY_H_
#define CORVANE_STATE_REPLY_H_

#include <QFuture>

#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"

namespace corvane::state {

template <typename T>
using Reply = QFuture<errs::Result<T>>;
using Done = QFuture<errs::Error>;

}  // namespace corvane::state

#endif  // CORVANE_STATE_REPLY_H_
