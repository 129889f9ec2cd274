// Status: how a call ends, as gRPC sends it in the grpc-status and
// grpc-message trailers.
//
//   call.Finish({h2rpc::Code::kInvalidArgument, "invalid signal 99"});
#ifndef CORVANE_H2RPC_STATUS_H_
#define CORVANE_H2RPC_STATUS_H_

#include <string>

namespace corvane::h2rpc {

// gRPC's status codes, with gRPC's numbers (they go on the wire).
enum class Code {
  kOk = 0,
  kCancelled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

struct Status {
  Status() = default;
  Status(Code c, std::string m, std::string d = {}) : code(c), message(std::move(m)), details(std::move(d)) {}

  Code code = Code::kOk;
  std::string message;
  // A client's: the bytes of grpc-status-details-bin (a google.rpc.Status).
  std::string details;

  bool ok() const { return code == Code::kOk; }
};

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_STATUS_H_
