#include "core/internal/proc/child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fmt/format.h>
#include <utility>

extern char** environ;

namespace corvane::proc {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

std::string ErrnoText(int e) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf.
  return strerror_r(e, buf, sizeof buf);
}

// A pipe whose ends are at 3 or above, so that moving one onto 0, 1 or 2 in
// the child is always a real copy (and clears close-on-exec).
bool MakePipe(sys::Fd ends[2]) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) < 0) return false;
  for (int i = 0; i < 2; i++) {
    ends[i].reset(raw[i]);
    // The copy is made before reset closes the low descriptor.
    if (raw[i] < 3) ends[i].reset(fcntl(raw[i], F_DUPFD_CLOEXEC, 3));
  }
  if (ends[0] && ends[1]) return true;
  ends[0].reset();
  ends[1].reset();
  return false;
}

struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Writes without letting a closed reader raise SIGPIPE in this process.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = write(fd, data, n);
  int saved = errno;
  if (w < 0 && saved == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

int MillisUntil(SteadyTime t) {
  auto d = std::chrono::ceil<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(d.count(), 0, 60'000));
}

std::string SignalText(int sig) {
  const char* d = sigdescr_np(sig);
  if (d == nullptr) return fmt::format("signal {}", sig);
  std::string text = d;
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

errs::Result<Child> Child::Start(const Command& cmd) {
  if (cmd.args.empty()) return errs::New("proc: no program to run");
  Child child;
  sys::Fd ends[3];  // the child's ends of its pipes, closed here once it has started
  SpawnSetup setup;
  posix_spawn_file_actions_t* fa = &setup.actions;

  if (!cmd.input.empty()) {
    sys::Fd p[2];
    if (!MakePipe(p)) return errs::Errorf("pipe: {}", ErrnoText(errno));
    ends[0] = std::move(p[0]);
    child.in_ = std::move(p[1]);
    fcntl(child.in_.get(), F_SETFL, O_NONBLOCK);
    child.input_ = cmd.input;
    posix_spawn_file_actions_adddup2(fa, ends[0].get(), 0);
  } else {
    posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  }
  const bool capture[2] = {cmd.capture_stdout, cmd.capture_stderr};
  sys::Fd* ours[2] = {&child.out_, &child.err_};
  for (int i = 0; i < 2; i++) {
    int target = i + 1;
    if (capture[i]) {
      sys::Fd p[2];
      if (!MakePipe(p)) return errs::Errorf("pipe: {}", ErrnoText(errno));
      *ours[i] = std::move(p[0]);
      ends[target] = std::move(p[1]);
      fcntl(ours[i]->get(), F_SETFL, O_NONBLOCK);
      posix_spawn_file_actions_adddup2(fa, ends[target].get(), target);
    } else {
      posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
    }
  }
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(fa, cmd.dir.c_str());
  // Descriptors that someone opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);

  // An ignored SIGPIPE or a blocked signal of this process must not reach
  // the child.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv = CStrings(cmd.args);
  std::vector<char*> envp;
  if (cmd.env) envp = CStrings(*cmd.env);
  char* const* env = cmd.env ? envp.data() : environ;
  pid_t pid = -1;
  const std::string& program = cmd.args[0];
  int rc = program.find('/') != std::string::npos
               ? posix_spawn(&pid, program.c_str(), fa, &setup.attr, argv.data(), env)
               : posix_spawnp(&pid, program.c_str(), fa, &setup.attr, argv.data(), env);
  if (rc != 0) {
    // The working folder fails the same way as the program; name the right one.
    if (!cmd.dir.empty()) {
      struct stat st {};
      int e = stat(cmd.dir.c_str(), &st) < 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
      if (e != 0) return errs::Errorf("chdir {}: {}", cmd.dir, ErrnoText(e));
    }
    return errs::Errorf("start {}: {}", program, ErrnoText(rc));
  }

  child.pid_ = pid;
  child.pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));  // empty: polled instead
  child.stop_signal_ = cmd.stop_signal;
  child.wait_delay_ = cmd.wait_delay;
  child.max_output_ = cmd.max_output;
  return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    pidfd_ = std::move(other.pidfd_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    input_ = std::move(other.input_);
    stop_signal_ = other.stop_signal_;
    wait_delay_ = other.wait_delay_;
    max_output_ = other.max_output_;
  }
  return *this;
}

Child::~Child() { Close(); }

pid_t Child::Release() {
  pid_t pid = std::exchange(pid_, -1);
  Close();
  return pid;
}

void Child::Close() {
  if (pid_ > 0 && !reaped_) {
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  pidfd_.reset();
  in_.reset();
  out_.reset();
  err_.reset();
}

Outcome Child::Wait(const ctx::Context& ctx) {
  Outcome outcome;
  if (pid_ <= 0 || reaped_) {
    outcome.error = errs::New("proc: child already waited for");
    return outcome;
  }
  errs::Result<int> done_fd = ctx.DoneFd();
  errs::Error stop_error;
  bool stopping = false;
  bool exited = false;
  bool held = false;
  std::optional<SteadyTime> kill_at;          // SIGKILL when the grace after stop_signal ends
  std::optional<SteadyTime> output_deadline;  // after the exit
  size_t written = 0;

  // The group keeps the leader's id until the leader is reaped, so
  // signalling it never reaches a stranger.
  auto stop = [&](const errs::Error& why) {
    if (stopping) return;
    stopping = true;
    stop_error = why;
    kill(-pid_, stop_signal_);
    if (stop_signal_ != SIGKILL) kill_at = std::chrono::steady_clock::now() + wait_delay_;
  };
  auto drain = [&](sys::Fd& fd, std::string& into) {
    char buf[65536];
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      fd.reset();
      return;
    }
    size_t keep = static_cast<size_t>(n);
    if (max_output_ > 0 && into.size() + keep > max_output_) {
      keep = max_output_ - into.size();
      stop(ErrOutputLimit);
    }
    into.append(buf, keep);
  };

  while (!(exited && !out_ && !err_)) {
    pollfd fds[5];
    nfds_t n = 0;
    // The slot of fd in fds, or -1 when it is not watched.
    auto watch = [&](int fd, short events) {
      if (fd < 0) return -1;
      fds[n] = {fd, events, 0};
      return static_cast<int>(n++);
    };
    int out_at = watch(out_.get(), POLLIN);
    int err_at = watch(err_.get(), POLLIN);
    int in_at = watch(in_.get(), POLLOUT);
    int pid_at = exited ? -1 : watch(pidfd_.get(), POLLIN);
    if (!stopping && done_fd.ok()) watch(*done_fd, POLLIN);

    int timeout = -1;
    auto sooner = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (kill_at && !exited) sooner(MillisUntil(*kill_at));
    if (output_deadline) sooner(MillisUntil(*output_deadline));
    if (!exited && !pidfd_) sooner(10);
    if (!stopping && !done_fd.ok()) sooner(10);

    if (poll(fds, n, timeout) < 0 && errno != EINTR) {
      // Nothing sensible is left to wait on; end the child.
      stop(errs::Errorf("poll: {}", ErrnoText(errno)));
      kill(-pid_, SIGKILL);
      break;
    }
    if (!stopping && ctx.Done()) stop(ctx.Err());
    if (out_at >= 0 && fds[out_at].revents != 0) drain(out_, outcome.out);
    if (err_at >= 0 && fds[err_at].revents != 0) drain(err_, outcome.err);
    if (in_at >= 0 && fds[in_at].revents != 0) {
      ssize_t w = WriteNoSigpipe(in_.get(), input_.data() + written, input_.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input_.size()) in_.reset();
    }
    if (!exited && (pid_at < 0 || fds[pid_at].revents != 0)) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        exited = true;
        output_deadline = std::chrono::steady_clock::now() + wait_delay_;
        in_.reset();
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (kill_at && !exited && now >= *kill_at) {
      kill(-pid_, SIGKILL);
      kill_at.reset();
    }
    if (output_deadline && now >= *output_deadline && (out_ || err_)) {
      // A background job of the child holds the output.
      kill(-pid_, SIGKILL);
      held = true;
      break;
    }
  }

  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  Close();
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);

  if (!stop_error.ok()) {
    outcome.error = stop_error;
  } else if (outcome.exit_code != 0) {
    std::string text = outcome.signal != 0 ? "signal: " + SignalText(outcome.signal)
                                           : fmt::format("exit status {}", outcome.exit_code);
    outcome.error = errs::Join(std::move(text), {ErrExit});
  } else if (held) {
    outcome.error = ErrWaitDelay;
  }
  return outcome;
}

Outcome Run(const ctx::Context& ctx, const Command& cmd) {
  errs::Result<Child> child = Child::Start(cmd);
  if (!child.ok()) {
    Outcome outcome;
    outcome.error = child.error();
    return outcome;
  }
  return child->Wait(ctx);
}

}  // namespace corvane::proc
