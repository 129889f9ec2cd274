// Helpers for this package's tests only.
#ifndef CORVANE_PROC_TEST_SHELL_H_
#define CORVANE_PROC_TEST_SHELL_H_

#include <string>
#include <utility>

#include "core/internal/proc/child.h"

namespace corvane::proc {

// A command that runs script with /bin/sh.
inline Command Shell(std::string script) {
  Command cmd;
  cmd.args = {"/bin/sh", "-c", std::move(script)};
  return cmd;
}

}  // namespace corvane::proc

#endif  // CORVANE_PROC_TEST_SHELL_H_
