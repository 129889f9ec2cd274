/*
 * Turns a gRPC status into a DaemonError, and a DaemonError into the errs::Error that carries it,
 * so the wording shown to the user is settled in one place.
 */
#include "app/Corvane/State/daemon_error.h"

#include <atomic>

#include "app/OrvikClient/Sources/log.h"

namespace corvane::state {

std::string DaemonError::Description() const {
  switch (kind) {
    case Kind::kNotConnected:
      return "not connected to orvikd";
    case Kind::kTooOld:
      return "orvikd is older than this app and cannot do this yet";
    default:
      return message;
  }
}

errs::Error DaemonError::ToError() const { return errs::WithDetail(errs::New(Description()), *this); }

DaemonError FromStatus(const grpc::Status& status) {
  switch (status.error_code()) {
    case grpc::StatusCode::UNIMPLEMENTED: {
      static std::atomic<bool> logged{false};
      // exchange sets the flag and returns its old value in one step, so of several threads
      // failing at once exactly one sees false and logs.
      if (!logged.exchange(true)) {
        qCInfo(corvane::orvikclient::DaemonLog,
               "orvikd does not implement a call the app needs; it is older than the app");
      }
      // The message stays empty because Description() has a fixed text for this kind.
      return {DaemonError::Kind::kTooOld, {}};
    }
    case grpc::StatusCode::FAILED_PRECONDITION:
      return {DaemonError::Kind::kRefused, status.error_message()};
    case grpc::StatusCode::INVALID_ARGUMENT:
      return {DaemonError::Kind::kInvalid, status.error_message()};
    default:
      return {DaemonError::Kind::kFailed, status.error_message()};
  }
}

}  // namespace corvane::state
