// Running programs from tests, on the project's process runner (proc).
//
//   proc::Command cmd;
//   cmd.args = {"git", "--version"};
//   proc::Outcome r = testsupport::RunProgram(cmd);
//   EXPECT_EQ(r.exit_code, 0) << r.err;
//
// For a program that runs beside the test (a daemon, a sleeper), start a
// proc::Child and keep it: its destructor kills and reaps it, so a failed
// assertion leaves nothing behind.
#ifndef CORVANE_TESTSUPPORT_RUN_H_
#define CORVANE_TESTSUPPORT_RUN_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/proc/child.h"

namespace corvane::testsupport {

// Long enough for any program a test runs under the sanitizers on a busy
// machine; only a hung program reaches it.
inline constexpr clock::Duration kRunLimit = std::chrono::seconds(60);

// Runs cmd to its end, stopping it once limit has passed (the outcome's
// error is then the context's). Output is captured as cmd says.
proc::Outcome RunProgram(const proc::Command& cmd, clock::Duration limit = kRunLimit);

// args run as uid (and its gid, with no supplementary groups) through
// setpriv, which execs the program in place: the pid stays the program's.
// Only root may change user; the program and the folders on its path must
// be reachable by uid (see TempDir's Reach::kEveryone).
std::vector<std::string> AsUser(uid_t uid, const std::vector<std::string>& args);

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_RUN_H_
