// The daemon's systemd user unit, "<label>.service" of the channel, as the
// desktop application installs it. Where no user service manager answers
// (containers, CI) the unit counts as not installed and the daemon is
// started detached.
#ifndef CORVANE_CLI_SERVICE_UNIT_H_
#define CORVANE_CLI_SERVICE_UNIT_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/channel/channel.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/proc/child.h"

namespace corvane::cli {

// "io.mirelot.corvane.orvikd.service" on stable, "io.mirelot.corvane.dev.orvikd.service" on dev.
std::string UnitName(const channel::Channel& ch);

// Whether the user's service manager has the current channel's unit loaded.
// No channel, no systemctl or no user manager: false.
bool IsUnitRegistered(const ctx::Context& ctx);

// The limit on one systemctl run.
inline constexpr std::chrono::seconds kSystemctlLimit{5};

// The query IsUnitRegistered runs, for a caller that runs it itself under
// kSystemctlLimit; nullopt when there is no channel, or when systemctl
// could reach no user manager: it finds one only through XDG_RUNTIME_DIR
// or DBUS_SESSION_BUS_ADDRESS, and neither is set.
std::optional<proc::Command> UnitQuery();
// Whether the outcome of UnitQuery says the unit is loaded.
bool UnitLoaded(const proc::Outcome& out);

// Starts the current channel's unit (a no-op when it runs).
errs::Error StartUnit(const ctx::Context& ctx);

// `systemctl <verb> --user <args...>` under a 5 s limit; returns standard
// output and standard error together. Errors: "systemctl <verb>: <exit>:
// <output>", or "systemctl <verb>: <cause>" when it cannot start.
errs::Result<std::string> RunSystemctl(const ctx::Context& ctx, const std::string& verb,
                                       const std::vector<std::string>& args);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_SERVICE_UNIT_H_
