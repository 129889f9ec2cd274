// Control of the running daemon orvikd from the command line: restart,
// status and kill. Sessions are never touched: their hosts are separate
// processes and outlive every daemon.
#ifndef CORVANE_CLI_DAEMON_CONTROL_H_
#define CORVANE_CLI_DAEMON_CONTROL_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/paths/paths.h"
#include "corvane/v1/system.pb.h"

namespace corvane::cli {

inline const errs::Error ErrNotRunning = errs::New("orvikd is not running");
// A process holds the daemon lock, yet the daemon does not answer: it is on
// its way out. The full text names it: "orvikd is stopping (pid 4711)".
inline const errs::Error ErrStopping = errs::New("orvikd is stopping");
// What ProcessName gives for a process that does not exist.
inline const errs::Error ErrNoSuchProcess = errs::New("no such process");

// Time limits of the control commands.
inline constexpr std::chrono::seconds kRestartTimeout{15};
inline constexpr std::chrono::seconds kStatusTimeout{2};
inline constexpr std::chrono::seconds kKillWait{2};
inline constexpr std::chrono::seconds kKickDelay{2};

// Asks the daemon to restart and waits, 15 s at most, until a new one
// answers: the user unit brings it back, or a detached one is started here.
// With no daemon running, only starts one.
errs::Error Restart(const ctx::Context& ctx, std::string_view version, const std::string& reason,
                    const paths::Paths& p);

// The daemon's Status, asked without the handshake so that a daemon of any
// protocol version answers, within 2 s. Refused, or not answered within
// the 2 s, while a process holds the daemon lock: ErrStopping with that
// process's pid. Refused with the lock free: ErrNotRunning.
errs::Result<v1::StatusResponse> DaemonStatus(const ctx::Context& ctx, const paths::Paths& p);

struct Killed {
  pid_t pid = 0;
  std::string source;  // "status" or "lock file"
};

// Sends SIGKILL to the daemon, found through its Status or else the pid in
// its lock file, and waits up to 2 s for it to be gone. A pid that is not
// an orvikd (or orvik) process of this user, or that does not hold the
// daemon lock, is refused and nothing is signalled.
errs::Result<Killed> KillDaemon(const ctx::Context& ctx, const paths::Paths& p);

// Whether the daemon lock could be taken right now; it is released at once.
bool LockFree(const paths::Paths& p);

// The process holding the daemon lock, as the lock file names it; 0 when
// the lock is free or its holder names no pid. The lock is only looked at,
// never taken, so that a daemon starting meanwhile still gets it.
pid_t LockHolder(const paths::Paths& p);

// Refuses pid 1 and below, and this process itself.
errs::Error CheckKillable(pid_t pid);

// The command name of pid, at most 15 characters, from /proc. A process
// that does not exist, or is a zombie, gives ErrNoSuchProcess.
errs::Result<std::string> ProcessName(pid_t pid);

// The real user id of pid, from /proc.
errs::Result<uid_t> ProcessUid(pid_t pid);

// Whether pid names a live process: a zombie waiting to be reaped is gone.
bool ProcessAlive(pid_t pid);

// The name lookup of KillDaemon; tests replace it.
std::function<errs::Result<std::string>(pid_t)>& LookupProcessName();

}  // namespace corvane::cli

#endif  // CORVANE_CLI_DAEMON_CONTROL_H_
