// Status codes: the one table from the errors of every package to the
// status a daemon call ends with.
//
//   return ToStatus(call_ctx, logger, "/corvane.v1.SystemService/Hello", err);
//
// Pure; safe from any thread.
#ifndef CORVANE_DAEMON_STATUS_CODES_H_
#define CORVANE_DAEMON_STATUS_CODES_H_

#include <grpcpp/support/status.h>

#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/log/logger.h"

namespace corvane::daemon {

// The status a call ends with when its handler failed with err:
//   1. the first row of the table whose sentinel err is or wraps: that
//      code, with err's full text as the message, followed for a failure
//      the user can mend (a full disk) by what to do: "append event: write
//      /s/events.jsonl: no space left on device; free some space on that
//      disk and try again";
//   2. else the status err carries (a handler built one): unchanged;
//   3. else, when err carries a system error the user can mend (a path
//      without permission, or under a file; too many open files): its code,
//      FAILED_PRECONDITION or RESOURCE_EXHAUSTED, with err's full text and
//      what to do;
//   4. else, when the call's context has ended (its client went away):
//      CANCELLED or DEADLINE_EXCEEDED, logged at debug level only;
//   5. else INTERNAL "internal error", and err is logged at error level as
//      "call failed", so no unexpected text reaches a client: that is for
//      our own faults.
// Nil err gives OK.
grpc::Status ToStatus(const ctx::Context& call, const log::Logger& logger, std::string_view method,
                      const errs::Error& err);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_STATUS_CODES_H_
