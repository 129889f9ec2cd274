// gRPC kept for the whole life of the process.
//
// gRPC shuts itself down when its last user goes (the last server or
// channel), and its shut-down joins the threads of its executor. One of
// them may then be polling for a write into a client that stopped reading,
// in rounds of 10 s that the end of the connection does not cut short: the
// server's destructor waits out the round. A process that ends without its
// destructors (the daemon, through _Exit) keeps the library instead, from
// its start:
//
//   rpc::KeepLibrary();
//
// Process-wide, like the library logs: not meant for library code.
#ifndef CORVANE_RPC_LIBRARY_LIFE_H_
#define CORVANE_RPC_LIBRARY_LIFE_H_

namespace corvane::rpc {

// Takes a reference on gRPC that is never given back.
void KeepLibrary();

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_LIBRARY_LIFE_H_
