// The flags of the daemon's foreground run. `orvik daemon` takes them,
// checks them and hands them to orvikd, which takes them again:
//
//   auto flags = AddDaemonFlags(*cmd);
//   ... after parsing:
//   auto f = flags();
//   if (!f.ok()) return f.error();
//   std::vector<std::string> args = DaemonArgs(*f);
//
// Only registration files include this header: CLI11 is slow to compile.
#ifndef CORVANE_CLI_DAEMON_FLAGS_H_
#define CORVANE_CLI_DAEMON_FLAGS_H_

#include "core/internal/cli/cli11.h"
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/result.h"

namespace corvane::cli {

struct DaemonFlags {
  std::optional<clock::Duration> idleTimeout;  // none: idle_timeout of config.toml
  std::string sessionBin;                      // empty: orvik-session next to the program
  std::string terminfoSrc;                     // empty: in the app's resources
};

// Adds --idle-timeout, --session-bin and --terminfo-src to cmd, and takes
// arguments only to refuse them by name. After parsing, the returned
// function gives the flags, or the error for a bad duration or an argument.
std::function<errs::Result<DaemonFlags>()> AddDaemonFlags(CLI::App& cmd);

// The command line after the program's name that gives f to orvikd: the
// flags that are set, each as one "--name=value" word.
std::vector<std::string> DaemonArgs(const DaemonFlags& f);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_DAEMON_FLAGS_H_
