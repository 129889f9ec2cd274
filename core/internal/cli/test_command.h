// Runs orvik's command line inside a test's process, through the real root
// command, and keeps what it printed.
//
//   Ran r = RunCommand({"ws", "ls", "--json"});
//   EXPECT_EQ(r.status, 0) << r.err;
#ifndef CORVANE_CLI_TEST_COMMAND_H_
#define CORVANE_CLI_TEST_COMMAND_H_

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/internal/cli/invocation.h"
#include "core/internal/cli/root.h"
#include "core/internal/ctx/context.h"

namespace corvane::cli {

struct Ran {
  int status = -1;
  std::string out, err;
};

// in is the command's standard input.
inline Ran RunCommand(const std::vector<std::string>& args, int in = STDIN_FILENO) {
  std::ostringstream out, err;
  Invocation inv;
  inv.ctx = ctx::Background();
  inv.in = in;
  inv.out = &out;
  inv.err = &err;
  Ran r;
  r.status = Execute(*NewRootCmd(), args, inv);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace corvane::cli

#endif  // CORVANE_CLI_TEST_COMMAND_H_
