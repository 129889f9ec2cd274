// Run: the whole life of the daemon orvikd.
//
//   errs::Error err = daemon::Run(ctx, daemon::Options{.Paths = p, .Version = "0.1.0", ...});
//   if (errs::Is(err, daemon::ErrAlreadyRunning)) ...   // another daemon of the channel runs
//   if (errs::Is(err, daemon::ErrRestart)) exit(75);     // started again by whoever started it
//
// Run takes the channel's daemon lock, opens the persistent state, builds
// its components in a fixed order, serves the daemon API on orvikd.sock and
// waits for a reason to stop: the end of ctx (the caller ends it on
// SIGTERM, SIGINT or SIGHUP), a restart request, or the idle time-out. It
// then stops everything in a fixed order and returns. Nothing of the daemon
// outlives the call.
#ifndef CORVANE_DAEMON_RUN_H_
#define CORVANE_DAEMON_RUN_H_

#include <functional>
#include <optional>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/log/logger.h"
#include "core/internal/paths/paths.h"

namespace corvane::daemon {

// Another daemon of the same channel holds the lock. Nothing but the lock
// file (and the private folders) was touched.
inline const errs::Error ErrAlreadyRunning = errs::New("daemon: another orvikd is already running");
// A client asked for a restart; the daemon has stopped and released its
// lock.
inline const errs::Error ErrRestart = errs::New("daemon: restart requested");

struct Options {
  // The per-user, per-channel layout; every file of the daemon derives from it.
  paths::Paths Paths;
  // Reported by Hello, which clients compare with their own.
  std::string Version;
  // The commit the build came from (git describe), reported by Status so
  // that the application tells a daemon of another build; empty: Version.
  std::string Commit;
  // The orvik-session program, for the session supervisor.
  std::string SessionBin;
  // A compiled terminfo tree to install for sessions; empty: none, and
  // sessions use xterm-256color.
  std::string TerminfoSrc;
  // Absent: idle_timeout of the user configuration. Zero or less: never
  // stop on idle.
  std::optional<clock::Duration> IdleTimeout;
  // Absent: the process's default logger.
  std::optional<log::Logger> Log;
  // How the daemon was started, reported by Status: "systemd" or
  // "detached"; empty means "detached".
  std::string Mode;
  // Called once, right after the lock is held and the pid written, before
  // anything else is opened.
  std::function<void()> OnLocked;
  // The model price list, for the price keeper; empty: the built-in
  // location.
  std::string PricesURL;
  // Leaves out the daily price check.
  bool NoDailyPrices = false;
  // How often workspaces with live sessions are measured; zero or less:
  // every 30 s.
  clock::Duration DiffInterval{};
  // Ends the process when a stop has not ended within its limit (a little
  // less than the grace period and a second; stop_bound.h): called once,
  // from a thread of the daemon's, once the pid is cleared, with the result
  // Run would have returned; it must not return. Unset, a stop takes as
  // long as what it waits for: for a daemon run inside another program.
  std::function<void(const errs::Error& result)> OnStopOverrun;
};

// Returns nil after a stop by signal or idle time-out, ErrAlreadyRunning,
// ErrRestart, or the error of a failed start ("open store: ...") or of a
// failed server ("serve: ...").
errs::Error Run(const ctx::Context& ctx, Options opts);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_RUN_H_
