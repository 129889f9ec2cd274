/*
 * Starts a second copy of the running executable in a session of its own and waits on a pipe for
 * its verdict. Detach secures the run directory and log first, hands the pipe's write end to the
 * copy as descriptor 3 and closes its own, so the end of the stream means that the copy has
 * reported or died. ReadUntil gathers what arrives before the deadline; exactly "ok" is success,
 * other text becomes the returned error.
 */
#include "core/cmd/orvik-session/detach.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "core/internal/clock/duration.h"
#include "core/internal/proc/child.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/unixsock/private_dir.h"

extern char** environ;

namespace corvane::sessioncmd {

namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(10);

// Reads fd to its end or until deadline; false when the deadline came first.
bool ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than one left already counts as the
    // deadline.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return true;  // judged on what was read
    if (rc == 0) continue;
    char buf[4096];
    auto n = sys::ReadSome(fd, buf, sizeof buf);
    if (!n.ok() || *n == 0) return true;
    out.append(buf, *n);
  }
}

}  // namespace

errs::Result<sys::Fd> OpenLog(const std::string& path) {
  // Appending matters because the copy's redirected output and its logger write through separate
  // opens of the same file.
  sys::Fd f(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f) return sys::Errno("open " + path, errno);
  if (fchmod(f.get(), 0600) != 0) return sys::Errno("chmod " + path, errno);
  return f;
}

errs::Error Detach(const Options& opts, const std::vector<std::string>& args) {
  if (errs::Error err = unixsock::EnsurePrivateDir(opts.run_dir)) return errs::Errorf("run directory: {}", err);
  std::string log_path = opts.run_dir + "/" + opts.id + ".log";
  auto log = OpenLog(log_path);
  if (!log.ok()) return log.error();

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return sys::Errno("pipe", errno);
  sys::Fd read_end(ends[0]);
  sys::Fd write_end(ends[1]);

  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return errs::New("cannot find executable path");
  exe[n] = '\0';

  proc::Command cmd;
  cmd.args = {exe, "-foreground"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  std::vector<std::string> env;
  std::string prefix = std::string(kReadyFdVar) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited entry is dropped, so that the copy finds exactly one value for the variable.
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + std::to_string(kReadyFd));
  cmd.env = std::move(env);
  cmd.capture_stdout = false;
  cmd.capture_stderr = false;
  cmd.output_fd = log->get();
  cmd.new_session = true;
  cmd.extra_fds = {{kReadyFd, write_end.get()}};
  auto child = proc::Child::Start(cmd);
  if (!child.ok()) return child.error();
  auto started = std::chrono::steady_clock::now();
  // While this end stays open, the read below can't see the end of the stream if the copy dies.
  write_end.reset();
  pid_t pid = child->Release();

  std::string said;
  if (!ReadUntil(read_end.get(), started + kReadyTimeout, said)) {
    // The copy leads its own process group, so the negative pid also reaches children that stayed
    // in it.
    kill(-pid, SIGKILL);
    return errs::Errorf("session not ready after {} and was stopped, see {}",
                        clock::FormatDuration(kReadyTimeout), log_path);
  }
  if (said == "ok") return {};
  if (std::string text(strfmt::TrimSpace(said)); !text.empty()) return errs::New(text);
  return errs::Errorf("session exited before it was ready, see {}", log_path);
}

}  // namespace corvane::sessioncmd
