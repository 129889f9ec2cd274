#include "core/internal/cli/entry.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/internal/cli/exit.h"
#include "core/internal/cli/hook.h"
#include "core/internal/cli/root.h"
#include "core/internal/rpc/library_log.h"

namespace corvane::cli {

void Main(int argc, char** argv) {
  // The terminal is the user's: gRPC's and libprotobuf's own lines never go
  // there. The daemon command routes them to its log instead.
  rpc::DropLibraryLogs();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The agents' hook: no flag parsing, and none of the tree's cost on the
  // road of every agent status change.
  if (!args.empty() && args[0] == "hook") Exit(RunHook(args, STDIN_FILENO));
  // Answered before the command tree is built: building it is a good part
  // of a short command's start.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-v")) {
    std::cout << VersionLine() << '\n';
    Exit(0);
  }
  auto tree = NewRootCmd();
  Exit(Execute(*tree, args, Invocation{}));
}

}  // namespace corvane::cli
