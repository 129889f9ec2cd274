// The log lines of gRPC and libprotobuf themselves.
//
// Both libraries write their own lines to standard error by default, in
// their own formats ("[libprotobuf ERROR ...]", "E1217 ... Failed to create
// secure client channel"). In the daemon, whose standard error is its log,
// that breaks the one-JSON-object-per-line form; in the command-line program
// it puts library noise on the user's terminal. The process chooses once,
// at its start, where they go:
//
//   rpc::RouteLibraryLogs();   // the daemon: through log::Default()
//   rpc::DropLibraryLogs();    // orvik's commands: nowhere
//
// Both libraries keep one process-wide handler, so these are not meant for
// library code; gRPC's may be changed at any time, libprotobuf's before
// other threads use protobuf.
#ifndef CORVANE_RPC_LIBRARY_LOG_H_
#define CORVANE_RPC_LIBRARY_LOG_H_

namespace corvane::rpc {

// Each library line becomes a line of the logger that is log::Default() when
// it is written: message "grpc" or "protobuf", its level mapped (fatal as
// error), and the attributes "file", "line" and "message".
void RouteLibraryLogs();

// Library lines are discarded.
void DropLibraryLogs();

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_LIBRARY_LOG_H_
