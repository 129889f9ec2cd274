#include "core/internal/cli/entry.h"

#include <string>
#include <vector>

#include "core/internal/cli/exit.h"
#include "core/internal/cli/root.h"

namespace corvane::cli {

void Main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto tree = NewRootCmd();
  Exit(Execute(*tree, args, Invocation{}));
}

}  // namespace corvane::cli
