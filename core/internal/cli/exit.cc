/*
 * Empties the output buffers before _Exit, which would otherwise drop what they hold.
 */
#include "core/internal/cli/exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace corvane::cli {

void Exit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace corvane::cli
