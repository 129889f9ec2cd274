// How an orvik process ends.
//
// gRPC is never torn down: stopping its thread pools and event engine
// costs more than a short command takes to run. Before a command's action
// runs, gRPC is held for the rest of the process, and the program leaves
// through Exit, which skips the destructors.
#ifndef CORVANE_CLI_EXIT_H_
#define CORVANE_CLI_EXIT_H_

namespace corvane::cli {

// Holds gRPC's library and its default event engine until the process
// ends, so that dropping a command's last channel stops nothing. Starts
// gRPC's threads: call it only on the way to an action, never for help,
// --version or a parse error.
void HoldGrpc();

// Flushes std::cout, std::cerr and the C streams, then ends the process
// with status, running no destructors and no atexit handlers.
[[noreturn]] void Exit(int status);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_EXIT_H_
