// Invocation: the running command, as its action sees it.
//
// A command runs in one flow of control from start to end. It reads its
// flags from the variables it bound when it was registered (tree.h) and
// everything else from here; it prints through PrinterFor(inv) (printer.h) or
// to out, and never writes its own error line.
#ifndef CORVANE_CLI_INVOCATION_H_
#define CORVANE_CLI_INVOCATION_H_

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"

namespace corvane::cli {

struct Invocation {
  // The command's context: no deadline and no signal handling; time limits
  // exist only where a command sets them.
  ctx::Context ctx;
  // The --json flag that every command accepts.
  bool json = false;
  // The command line after the program's name, as given: for a command
  // that must see where "--" stood.
  std::vector<std::string> args;
  // Standard input as a descriptor, so that a question can read one line
  // and leave the rest for whoever reads next.
  int in = STDIN_FILENO;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
};

}  // namespace corvane::cli

#endif  // CORVANE_CLI_INVOCATION_H_
