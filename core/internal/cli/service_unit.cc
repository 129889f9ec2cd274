/*
 * Talks to the systemd user manager by running systemctl as a child process under kSystemctlLimit.
 * SystemctlCommand builds the argument list for queries and actions alike. IsUnitRegistered joins
 * UnitQuery and UnitLoaded, which stand apart so that a caller can run the query itself; StartUnit
 * goes through RunSystemctl.
 */
#include "core/internal/cli/service_unit.h"

#include <chrono>
#include <cstdlib>

#include "core/internal/proc/child.h"

namespace corvane::cli {

std::string UnitName(const channel::Channel& ch) { return ch.LaunchdLabel() + ".service"; }

namespace {

// The words go in as separate arguments: "start" with one unit gives systemctl, start, --user,
// unit.
proc::Command SystemctlCommand(const std::string& verb, const std::vector<std::string>& args) {
  proc::Command cmd;
  cmd.args = {"systemctl", verb, "--user"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  return cmd;
}

}  // namespace

errs::Result<std::string> RunSystemctl(const ctx::Context& ctx, const std::string& verb,
                                       const std::vector<std::string>& args) {
  proc::Command cmd = SystemctlCommand(verb, args);
  auto [limited, cancel] = ctx::WithTimeout(ctx, kSystemctlLimit);
  auto child = proc::Child::Start(cmd);
  if (!child.ok()) return errs::Errorf("systemctl {}: {}", verb, child.error());
  proc::Outcome out = child->Wait(limited);
  cancel();
  // Joined before the error check, so a failed run reports what systemctl wrote.
  std::string output = out.out + out.err;
  if (out.error) return errs::Errorf("systemctl {}: {}: {}", verb, out.error, output);
  return output;
}

bool IsUnitRegistered(const ctx::Context& ctx) {
  std::optional<proc::Command> query = UnitQuery();
  if (!query) return false;
  auto [limited, cancel] = ctx::WithTimeout(ctx, kSystemctlLimit);
  return UnitLoaded(proc::Run(limited, *query));
}

std::optional<proc::Command> UnitQuery() {
  // Spares a run that can only fail to connect ("No medium found").
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    return std::nullopt;
  }
  auto ch = channel::Current();
  if (!ch.ok()) return std::nullopt;
  // show answers for any name; an unknown unit is "not-found".
  return SystemctlCommand("show", {"--property=LoadState", "--value", UnitName(*ch)});
}

// Standard error counts too: a warning beside "loaded" makes this false, as does "not-found".
bool UnitLoaded(const proc::Outcome& out) { return out.error.ok() && out.out + out.err == "loaded\n"; }

errs::Error StartUnit(const ctx::Context& ctx) {
  auto ch = channel::Current();
  if (!ch.ok()) return ch.error();
  auto out = RunSystemctl(ctx, "start", {UnitName(*ch)});
  return out.ok() ? errs::Error() : out.error();
}

}  // namespace corvane::cli
