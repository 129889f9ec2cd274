#include "core/internal/cli/daemon_control.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>


#include <optional>
#include <sstream>

#include "core/internal/cli/connect.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/folder_watch.h"
#include "core/internal/ctx/after_func.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/rpc/status.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/file.h"
#include "core/internal/unixsock/address.h"
#include "core/internal/unixsock/lock.h"
#include "corvane/v1/system.client.h"

namespace corvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

bool Unavailable(const errs::Error& err) { return rpc::Code(err) == grpc::StatusCode::UNAVAILABLE; }

// A daemon going down cuts off the calls it has taken and not answered; ctx
// still running, that says the daemon is on its way out, not that it failed.
bool CutOff(const ctx::Context& ctx, const errs::Error& err) {
  return rpc::Code(err) == grpc::StatusCode::CANCELLED && !ctx.Done();
}

errs::Error ConnectAndClose(const ctx::Context& ctx, std::string_view version, const paths::Paths& p) {
  auto conn = Connect(ctx, version, p);
  return conn.ok() ? errs::Error() : conn.error();
}

// Asks, at first and then whenever the run folder changes, until a daemon
// with an epoch other than old answers, or until gone, asked each time
// nobody answers, says the wait is over (or fails). what names the outcome
// that did not come: "restart", "stop".
errs::Error WaitEpoch(const ctx::Context& ctx, std::string_view version, const std::string& old,
                      const paths::Paths& p, std::string_view what,
                      const std::function<errs::Result<bool>()>& gone) {
  FolderWatch watch(p.Run);
  for (bool first = true;; first = false) {
    if (!first && !watch.Wait(ctx).ok()) break;
    v1::HelloResponse hello;
    auto conn = Dial(ctx, version, p, &hello);
    if (conn.ok()) {
      if (hello.epoch() != old) return {};
      continue;
    }
    if (Unavailable(conn.error()) || CutOff(ctx, conn.error())) {
      auto done = gone();
      if (!done.ok()) return done.error();
      if (*done) return {};
      continue;
    }
    if (errs::Is(conn.error(), rpc::ErrProtocolMismatch)) continue;
    if (!ctx.Done()) return conn.error();
  }
  return errs::Errorf("orvikd did not {}, see {}", what, p.DaemonLog());
}

// Waits for a new daemon, kicking the user unit once when the daemon stays
// away for kKickDelay.
errs::Error WaitRespawned(const ctx::Context& ctx, std::string_view version, const std::string& old,
                          const paths::Paths& p) {
  std::optional<Clock::time_point> absent_since;
  bool kicked = false;
  return WaitEpoch(ctx, version, old, p, "restart", [&]() -> errs::Result<bool> {
    if (!absent_since) absent_since = Clock::now();
    if (!kicked && Clock::now() - *absent_since >= kKickDelay) {
      kicked = true;
      if (errs::Error err = CurrentStartOps().unitStart(ctx)) return errs::Wrap(err, "start orvikd through systemd");
    }
    return false;
  });
}

// Waits until the daemon with epoch old is gone: nobody answers and its
// lock is free, or another daemon answers.
errs::Error WaitStopped(const ctx::Context& ctx, std::string_view version, const std::string& old,
                        const paths::Paths& p) {
  return WaitEpoch(ctx, version, old, p, "stop", [&]() -> errs::Result<bool> { return LockFree(p); });
}

errs::Result<std::string> ReadProc(pid_t pid, const char* file) {
  return sys::ReadFile("/proc/" + std::to_string(pid) + "/" + file);
}

// Refuses a process of another user: the lock file lives in our folder, but
// its pid may have been reused by anyone.
errs::Error CheckOwned(pid_t pid) {
  auto uid = ProcessUid(pid);
  if (!uid.ok()) {
    if (!ProcessAlive(pid)) return ErrNotRunning;
    return errs::Errorf("check process {}: {}", pid, uid.error());
  }
  if (*uid != getuid()) return errs::Errorf("pid {} belongs to another user; not killing it", pid);
  return {};
}

// Waits up to kKillWait for pid to exit, on a pidfd (or, without one, by
// asking every 50 ms).
errs::Error WaitExit(const ctx::Context& ctx, pid_t pid) {
  auto limited = ctx::WithTimeout(ctx, kKillWait);
  sys::Fd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!fd && errno == ESRCH) return {};
  while (ProcessAlive(pid)) {
    if (fd) {
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {-1, POLLIN, 0}};
      if (auto done = limited.ctx.DoneFd(); done.ok()) fds[1].fd = *done;
      poll(fds, 2, -1);
    } else {
      limited.ctx.WaitFor(std::chrono::milliseconds(50));
    }
    if (limited.ctx.Done()) break;
  }
  if (ctx.Done()) return ctx.Err();
  if (ProcessAlive(pid)) return errs::Errorf("orvikd {} did not exit", pid);
  return {};
}

void WakeOnly(int) {}

// Waits, blocked in flock, until nobody holds the lock at path, up to the
// end of the kill's wait. A killed daemon's main thread can be a zombie
// (gone for WaitExit) while its other threads still unwind with the lock
// held; a daemon started then would find it taken. An interval timer
// interrupts the wait: flock offers no time-out of its own.
errs::Error WaitLockReleased(pid_t pid, const std::string& path) {
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {};  // no lock file, nothing held
  struct sigaction wake = {}, old_action = {};
  wake.sa_handler = WakeOnly;  // no SA_RESTART: the signal ends flock
  sigemptyset(&wake.sa_mask);
  sigaction(SIGALRM, &wake, &old_action);
  itimerval limit = {}, old_timer = {};
  limit.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kKillWait).count();
  setitimer(ITIMER_REAL, &limit, &old_timer);
  int rc = flock(fd.get(), LOCK_SH);
  int err = errno;
  itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  setitimer(ITIMER_REAL, &old_timer, nullptr);
  if (rc == 0) return {};  // closing fd releases the shared lock
  if (err == EINTR) return errs::Errorf("orvikd {} did not release its lock {}", pid, path);
  return errs::Errorf("wait for the lock {}: {}", path, sys::Errno("flock", err));
}

}  // namespace

errs::Error Restart(const ctx::Context& parent, std::string_view version, const std::string& reason,
                    const paths::Paths& p) {
  auto limited = ctx::WithTimeout(parent, kRestartTimeout);
  const ctx::Context& ctx = limited.ctx;
  v1::HelloResponse hello;
  auto conn = Dial(ctx, version, p, &hello);
  std::string epoch;
  if (conn.ok()) {
    epoch = hello.epoch();
  } else if (errs::Is(conn.error(), rpc::ErrProtocolMismatch)) {
    // A daemon of another version still takes the restart request.
    conn = std::make_shared<h2rpc::Client>(p.DaemonSocket());
  } else if (Unavailable(conn.error())) {
    return ConnectAndClose(ctx, version, p);
  } else {
    return conn.error();
  }

  v1::RestartRequest req;
  req.set_reason(reason);
  v1::RestartResponse resp;
  h2rpc::Status status;
  {
    CallContext call(ctx);
    status = v1::SystemServiceClient::NewStub(*conn)->Restart(call.get(), req, &resp);
  }
  conn->reset();
  // Cut off, the request was taken: the daemon stopped before its answer.
  if (!status.ok() && !CutOff(ctx, rpc::StatusError(status))) {
    return errs::Wrap(rpc::StatusError(status), "restart orvikd");
  }

  if (CurrentStartOps().unitRegistered(ctx)) return WaitRespawned(ctx, version, epoch, p);
  if (errs::Error err = WaitStopped(ctx, version, epoch, p)) return err;
  return ConnectAndClose(ctx, version, p);
}

errs::Result<v1::StatusResponse> DaemonStatus(const ctx::Context& parent, const paths::Paths& p) {
  auto limited = ctx::WithTimeout(parent, kStatusTimeout);
  const ctx::Context& ctx = limited.ctx;
  if (errs::Error err = unixsock::CheckPath(p.DaemonSocket())) return err;
  auto conn = std::make_shared<h2rpc::Client>(p.DaemonSocket());
  v1::StatusRequest req;
  v1::StatusResponse resp;
  h2rpc::Status status;
  {
    CallContext call(ctx);
    status = v1::SystemServiceClient::NewStub(conn)->Status(call.get(), req, &resp);
  }
  if (status.ok()) return resp;
  // Refused, or taken and never answered within our own limit.
  bool silent = status.code == h2rpc::Code::kUnavailable ||
                (status.code == h2rpc::Code::kDeadlineExceeded && !parent.Done());
  if (silent) {
    if (pid_t holder = LockHolder(p); holder > 0) return errs::Errorf("{} (pid {})", ErrStopping, holder);
  }
  if (status.code == h2rpc::Code::kUnavailable) return ErrNotRunning;
  return rpc::StatusError(status);
}

errs::Result<Killed> KillDaemon(const ctx::Context& ctx, const paths::Paths& p) {
  Killed k;
  auto status = DaemonStatus(ctx, p);
  if (status.ok()) {
    k.pid = status->pid();
    k.source = "status";
  } else {
    auto pid = unixsock::ReadPID(p.DaemonLock());
    if (!pid.ok()) {
      if (errs::Is(pid.error(), unixsock::ErrNoPID)) return ErrNotRunning;
      return errs::Errorf("find orvikd: {} (status: {})", pid.error(), status.error());
    }
    k.pid = *pid;
    k.source = "lock file";
    if (errs::Error err = CheckKillable(k.pid)) return err;
    auto name = LookupProcessName()(k.pid);
    if (!name.ok()) {
      if (errs::Is(name.error(), ErrNoSuchProcess)) return ErrNotRunning;
      return errs::Errorf("check process {}: {}", k.pid, name.error());
    }
    // orvikd, or an orvik that ran the daemon itself before orvikd existed.
    if (*name != kDaemonProgram && *name != "orvik") {
      return errs::Errorf("the lock file names pid {}, which is {}, not orvikd; not killing it", k.pid,
                          strfmt::Quote(*name));
    }
  }
  if (errs::Error err = CheckKillable(k.pid)) return err;
  // Held from before the checks to the signal, so that the pid cannot
  // name another process by then.
  sys::Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, k.pid, 0)));
  if (!pidfd && errno == ESRCH) return ErrNotRunning;
  if (errs::Error err = CheckOwned(k.pid)) return err;
  // A lock file outlives its daemon, and its pid may since name another
  // orvik (a daemon of the other channel, say).
  auto holds = unixsock::HoldsLock(k.pid, p.DaemonLock());
  if (!holds.ok()) return errs::Errorf("check process {}: {}", k.pid, holds.error());
  if (!*holds) {
    return errs::Errorf("pid {} does not hold the daemon lock {}; not killing it", k.pid, p.DaemonLock());
  }

  int rc = pidfd ? static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0))
                 : kill(k.pid, SIGKILL);
  if (rc != 0 && errno != ESRCH) return errs::Errorf("kill orvikd {}: {}", k.pid, sys::Errno("kill", errno));
  if (errs::Error err = WaitExit(ctx, k.pid)) return err;
  if (errs::Error err = WaitLockReleased(k.pid, p.DaemonLock())) return err;
  return k;
}

bool LockFree(const paths::Paths& p) { return unixsock::Lock(p.DaemonLock()).ok(); }

pid_t LockHolder(const paths::Paths& p) {
  auto pid = unixsock::ReadPID(p.DaemonLock());
  if (!pid.ok()) return 0;
  // A lock file outlives its daemon, and its pid may name anyone since.
  auto holds = unixsock::HoldsLock(*pid, p.DaemonLock());
  return holds.ok() && *holds ? *pid : 0;
}

errs::Error CheckKillable(pid_t pid) {
  if (pid <= 1) return errs::Errorf("refusing to signal pid {}", pid);
  if (pid == getpid()) return errs::New("refusing to kill this process: the daemon runs in the calling process");
  return {};
}

bool ProcessAlive(pid_t pid) {
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  auto stat = ReadProc(pid, "stat");
  if (!stat.ok()) return true;
  // The state follows the command name, which may itself hold ") ".
  size_t close = stat->rfind(") ");
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  char state = (*stat)[close + 2];
  return state != 'Z' && state != 'X';
}

errs::Result<std::string> ProcessName(pid_t pid) {
  auto comm = ReadProc(pid, "comm");
  if (!comm.ok()) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return ErrNoSuchProcess;
    return comm.error();
  }
  std::string name = comm->substr(0, comm->find_first_of(std::string_view("\n\0", 2)));
  if (name.empty() || !ProcessAlive(pid)) return ErrNoSuchProcess;
  return name;
}

errs::Result<uid_t> ProcessUid(pid_t pid) {
  auto status = ReadProc(pid, "status");
  if (!status.ok()) return status.error();
  std::istringstream in(*status);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    long uid = -1;
    if (fields >> uid && uid >= 0) return static_cast<uid_t>(uid);
  }
  return errs::Errorf("no Uid line in /proc/{}/status", pid);
}

std::function<errs::Result<std::string>(pid_t)>& LookupProcessName() {
  static std::function<errs::Result<std::string>(pid_t)> lookup = ProcessName;
  return lookup;
}

}  // namespace corvane::cli
