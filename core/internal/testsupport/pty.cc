/*
 * Runs a program on a pseudo-terminal and acts as the person at its master side. ReadSome gathers
 * what the program prints in output_, and Write, ReadUntil and Wait call it while they wait, so
 * that the program does not stall on a full terminal buffer. It reads until nothing is left, which
 * needs the master to be non-blocking. The end of the program is noticed through a pidfd, and
 * status_ is set once it has been reaped, so that it is not waited for or killed again.
 */
#include "core/internal/testsupport/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace corvane::testsupport {

namespace {

int Remaining(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Never negative, which poll would take as no limit at all; less than a millisecond left counts
  // as 0.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

PtyProgram::PtyProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, uint16_t cols,
                       uint16_t rows) {
  int master = -1, slave = -1;
  winsize ws{rows, cols, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return;
  }
  master_.reset(master);
  slave_.reset(slave);
  // Keeps both ends out of other programs the test starts. The copies that dup2 makes in the child
  // lack the flag and survive execve.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  // Everything the child needs is made before fork: after it only calls
  // that are safe in a child of a threaded process.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return;
  }
  if (pid == 0) {
    // A signal ignored by the test would stay ignored across execve, and so would a blocked one
    // stay blocked.
    for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    // Only a session leader can take a controlling terminal, so setsid comes first.
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test; a failed execve shows
    // as status 127.
    _exit(127);
  }
  pid_ = pid;
  pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
}

void PtyProgram::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EAGAIN) {
      ReadSome(10);  // the program may be waiting for its output to be read
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write to terminal: " << strerror(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void PtyProgram::ReadSome(int timeout_ms) {
  pollfd p{master_.get(), POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return;
  char buf[65536];
  for (;;) {
    ssize_t n = read(master_.get(), buf, sizeof buf);
    if (n <= 0) return;
    output_.append(buf, static_cast<size_t>(n));
  }
}

bool PtyProgram::ReadUntil(std::string_view text, clock::Duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Text that was read earlier matches at once; ClearOutput first to wait for a new occurrence.
  while (output_.find(text) == std::string::npos) {
    int left = Remaining(deadline);
    if (left == 0) return false;
    ReadSome(std::min(left, 100));
  }
  return true;
}

void PtyProgram::Resize(uint16_t cols, uint16_t rows) {
  winsize ws{rows, cols, 0, 0};
  ASSERT_EQ(ioctl(master_.get(), TIOCSWINSZ, &ws), 0) << strerror(errno);
}

termios PtyProgram::Modes() const {
  termios t{};
  EXPECT_EQ(tcgetattr(slave_.get(), &t), 0) << strerror(errno);
  return t;
}

std::optional<int> PtyProgram::Wait(clock::Duration limit) {
  if (status_ || pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pollfd p[2] = {{pidfd_.get(), POLLIN, 0}, {master_.get(), POLLIN, 0}};
    int left = Remaining(deadline);
    if (poll(p, 2, left) < 0 && errno != EINTR) return std::nullopt;
    if (p[1].revents & POLLIN) ReadSome(0);
    if (p[0].revents & POLLIN) break;
    // Checked after the poll, so even a limit of 0 notices a program that has already ended.
    if (left == 0) return std::nullopt;
  }
  int st = 0;
  if (waitpid(pid_, &st, 0) != pid_) return std::nullopt;
  ReadSome(0);
  // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

}  // namespace corvane::testsupport
