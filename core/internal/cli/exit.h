// How an orvik process ends: through Exit, which skips the destructors.
#ifndef CORVANE_CLI_EXIT_H_
#define CORVANE_CLI_EXIT_H_

namespace corvane::cli {

// Flushes std::cout, std::cerr and the C streams, then ends the process
// with status, running no destructors and no atexit handlers.
[[noreturn]] void Exit(int status);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_EXIT_H_
