// The program entry of orvik.
#ifndef CORVANE_CLI_ENTRY_H_
#define CORVANE_CLI_ENTRY_H_

namespace corvane::cli {

// Runs orvik on the process arguments with the standard streams and ends
// the process with the exit status (root.h) through Exit (exit.h).
[[noreturn]] void Main(int argc, char** argv);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_ENTRY_H_
