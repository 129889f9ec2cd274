/*
 * Turns call statuses into errors and reads them back. Both StatusError forms go through Error,
 * which puts the code's name in the text and the whole status in a detail; FindStatus and Code
 * read that detail, never the text.
 */
#include "core/internal/rpc/status.h"

#include <array>

namespace corvane::rpc {

namespace {

// Indexed by the code's number, so the order must not change: NOT_FOUND is 5, and entry 5 is
// "NotFound".
constexpr std::array<const char*, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

}  // namespace

std::string CodeName(grpc::StatusCode code) {
  int n = static_cast<int>(code);
  if (n >= 0 && n < static_cast<int>(kCodeNames.size())) return kCodeNames[n];
  return "Code(" + std::to_string(n) + ")";
}

errs::Error Error(grpc::StatusCode code, std::string message, std::string details) {
  if (code == grpc::StatusCode::OK) return {};
  // The text has to copy message here, before the next line moves it into the detail.
  std::string text = "rpc error: code = " + CodeName(code) + " desc = " + message;
  return errs::WithDetail(errs::New(std::move(text)), Status{code, std::move(message), std::move(details)});
}

errs::Error StatusError(const h2rpc::Status& status) {
  return Error(static_cast<grpc::StatusCode>(status.code), status.message, status.details);
}

std::optional<Status> FindStatus(const errs::Error& err) {
  if (const Status* status = errs::Detail<Status>(err)) return *status;
  return std::nullopt;
}

grpc::StatusCode Code(const errs::Error& err) {
  if (err.ok()) return grpc::StatusCode::OK;
  if (const Status* status = errs::Detail<Status>(err)) return status->code;
  return grpc::StatusCode::UNKNOWN;
}

}  // namespace corvane::rpc
