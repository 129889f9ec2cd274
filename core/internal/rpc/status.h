// Errors for remote calls, on both sides of a connection.
//
// A client turns a failed call into an error whose text reads
// "rpc error: code = NotFound desc = no such project", so that logs and
// wrapped errors name the code, and which carries the status as a detail:
//
//   if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list projects");
//   ...
//   if (rpc::Code(err) == grpc::StatusCode::NOT_FOUND) ...
//
// A server handler returns the same kind of error to answer with a status of
// its own choosing; the status travels unchanged through wrapping.
#ifndef CORVANE_RPC_STATUS_H_
#define CORVANE_RPC_STATUS_H_

#include <grpcpp/support/status.h>
#include <grpcpp/support/status_code_enum.h>

#include <optional>
#include <string>

#include "core/internal/errs/error.h"
#include "core/internal/h2rpc/status.h"

namespace corvane::rpc {

// The status a call ended with, as an error detail. details holds the
// serialized google.rpc.Status of grpc-status-details-bin, if any.
struct Status {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;
  std::string details;
};

// The error for a call that ended with code and message; nil for OK.
errs::Error Error(grpc::StatusCode code, std::string message, std::string details = "");

// The error for status; nil for OK.
inline errs::Error StatusError(const grpc::Status& status) {
  return Error(status.error_code(), status.error_message(), status.error_details());
}
errs::Error StatusError(const h2rpc::Status& status);

// The first status in err's chain.
std::optional<Status> FindStatus(const errs::Error& err);

// The code of the first status in err's chain: OK for nil, UNKNOWN when the
// chain holds no status.
grpc::StatusCode Code(const errs::Error& err);

// "NotFound" for NOT_FOUND, as gRPC's error texts name codes; "Code(20)"
// for a code gRPC does not define.
std::string CodeName(grpc::StatusCode code);

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_STATUS_H_
