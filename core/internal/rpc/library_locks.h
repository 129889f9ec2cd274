// The lock-order checks of gRPC's own mutexes.
//
// gRPC locks absl Mutexes. Built without NDEBUG, as Debian builds it, absl
// records for every lock taken which locks the thread already holds, in
// one process-wide graph, to report deadlocks: work and a global lock on
// each of the many locks of every call. The daemon, which serves calls for
// its whole life, turns the checks off once at its start:
//
//   rpc::SkipLibraryLockChecks();
//
// Process-wide, like the library logs: not meant for library code.
#ifndef CORVANE_RPC_LIBRARY_LOCKS_H_
#define CORVANE_RPC_LIBRARY_LOCKS_H_

namespace corvane::rpc {

// gRPC's mutexes no longer check lock order; they still lock.
void SkipLibraryLockChecks();

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_LIBRARY_LOCKS_H_
