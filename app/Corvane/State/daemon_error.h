// DaemonError: how a daemon command failed, as the application tells it
// apart. Attached as a detail to the errs::Error that a command reports,
// whose text is Description(); find it with errs::Detail<DaemonError>(err).
//
//   refused        FAILED_PRECONDITION: the daemon's message
//   invalid        INVALID_ARGUMENT: the daemon's message
//   failed         any other status: the daemon's or gRPC's message
//   not_connected  "not connected to orvikd"
//   too_old        UNIMPLEMENTED: "orvikd is older than this app and cannot do this yet"
#ifndef CORVANE_STATE_DAEMON_ERROR_H_
#define CORVANE_STATE_DAEMON_ERROR_H_

#include <grpcpp/support/status.h>

#include <string>

#include "core/internal/errs/error.h"

namespace corvane::state {

struct DaemonError {
  enum class Kind { kRefused, kInvalid, kFailed, kNotConnected, kTooOld };

  Kind kind = Kind::kFailed;
  std::string message;  // refused, invalid, failed

  std::string Description() const;
  // An error whose text is Description(), carrying this value.
  errs::Error ToError() const;

  friend bool operator==(const DaemonError&, const DaemonError&) = default;
};

// The error of a failed call, by its status code alone. The first
// UNIMPLEMENTED of the process logs "orvikd does not implement a call the app
// needs; it is older than the app"; later ones log nothing. Thread-safe.
DaemonError FromStatus(const grpc::Status& status);

}  // namespace corvane::state

#endif  // CORVANE_STATE_DAEMON_ERROR_H_
