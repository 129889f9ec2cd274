/*
 * Starts n * per_cpu spinning shells, n being the processors this process may use, or 1 if that
 * cannot be read. A failed start fails the test but not the loop.
 */
#include "core/internal/testsupport/cpu_burners.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace corvane::testsupport {

CpuBurners::CpuBurners(int per_cpu) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  for (int i = 0; i < n * per_cpu; i++) {
    proc::Command cmd;
    cmd.args = {"/bin/sh", "-c", "while :; do :; done"};
    cmd.capture_stdout = false;
    cmd.capture_stderr = false;
    auto started = proc::Child::Start(cmd);
    EXPECT_TRUE(started.ok()) << started.error();
    if (started.ok()) burners_.push_back(std::move(*started));
  }
}

}  // namespace corvane::testsupport
