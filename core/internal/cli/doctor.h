// orvik doctor: runs the set-up checks in a fixed order and prints them as
// a table or as the JSON report {"checks": [...]}.
//
//   std::vector<Check> checks = Run(ctx, buildinfo::kVersion);
//   PrintChecks(std::cout, checks);
#ifndef CORVANE_CLI_DOCTOR_H_
#define CORVANE_CLI_DOCTOR_H_

#include <ostream>
#include <string_view>
#include <vector>

#include "core/internal/cli/doctor_checks.h"
#include "core/internal/cli/json.h"
#include "core/internal/ctx/context.h"

namespace corvane::cli {

// Every check, in run order; never fails. Paths that cannot be computed
// give the single "paths" failure. The daemon connection the daemon check
// opens is shared by the later checks and closed before returning. Checks
// that wait on other programs (git, the login shell, systemd) run as
// children on one loop in the calling thread, beside the daemon's calls;
// each keeps its own time limit. The daemon is asked for its capture of the
// login shell while the one here runs.
std::vector<Check> Run(const ctx::Context& ctx, std::string_view version);

// One line per check, "%-5s %-*s  %s", and under a check with a fix a line
// whose "fix: " starts where the detail does. Every field passes through
// Visible keeping line feeds and tabs.
void PrintChecks(std::ostream& out, const std::vector<Check>& checks);

// {"checks": [{"name", "status", "detail", "fix"}...]}, "fix" left out when
// empty.
Json DoctorReport(const std::vector<Check>& checks);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_DOCTOR_H_
