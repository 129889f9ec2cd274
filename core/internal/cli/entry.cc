#include "core/internal/cli/entry.h"

#include <google/protobuf/stubs/logging.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/internal/cli/exit.h"
#include "core/internal/cli/hook.h"
#include "core/internal/cli/root.h"

namespace corvane::cli {

void Main(int argc, char** argv) {
  // The terminal is the user's: libprotobuf's own lines never go there
  // (null makes it ignore them). The daemon routes them to its log instead.
  google::protobuf::SetLogHandler(nullptr);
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
  auto tree = NewRootCmd(args);
  Exit(Execute(*tree, args, Invocation{}));
}

}  // namespace corvane::cli
