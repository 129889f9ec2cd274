/*
 * Opens a pseudo-terminal pair, finds the program to run and starts it as leader of a new session
 * on the terminal side. OpenPty leaves both sides open in the Pty; SpawnOnPty takes the terminal
 * side out of it and closes it on return, so a Pty serves for one start. ResolveProgram runs
 * before anything is set up for the start, and its path goes to posix_spawn, which does no search
 * of its own.
 */
#include "core/internal/pty/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::pty {

namespace {

// The text after the last slash, with trailing slashes dropped first: "plain.txt/" gives
// "plain.txt", and a name without a slash is returned whole.
std::string LastElement(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

errs::Error StartError(const std::string& program, const errs::Error& cause) {
  return errs::Errorf("host: start {}: {}", LastElement(program), cause);
}

// 0 when path is a regular file (or anything but a folder) with an execute
// bit, else the errno a start would meet.
int Executable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  // A folder often has execute bits too, so it is ruled out by its type.
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

}  // namespace

errs::Result<Pty> OpenPty(uint16_t cols, uint16_t rows) {
  Pty pty;
  pty.ptmx.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.ptmx) return errs::Errorf("host: open pty: {}", sys::Errno("", errno));
  // The terminal side can't be opened before unlockpt, so both calls come ahead of the open below.
  if (grantpt(pty.ptmx.get()) != 0 || unlockpt(pty.ptmx.get()) != 0) {
    return errs::Errorf("host: open pty: {}", sys::Errno("", errno));
  }
  char name[128];
  // ptsname_r returns the error number, so rc is reported and not errno.
  if (int rc = ptsname_r(pty.ptmx.get(), name, sizeof name); rc != 0) {
    return errs::Errorf("host: open pty: {}", sys::Errno("", rc));
  }
  pty.tty_path = name;
  pty.tty.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.tty) return errs::Errorf("host: open pty: {}", sys::Errno("", errno));

  if (errs::Error err = SetPtySize(pty.ptmx.get(), cols, rows)) return errs::Errorf("host: set pty size: {}", err);

  termios t;
  if (tcgetattr(pty.tty.get(), &t) != 0) {
    return errs::Errorf("host: disable suspend characters: {}", sys::Errno("", errno));
  }
  // Changes one entry of the settings just read and leaves the others as they were.
  t.c_cc[VSUSP] = _POSIX_VDISABLE;  // Linux has no VDSUSP
  if (tcsetattr(pty.tty.get(), TCSANOW, &t) != 0) {
    return errs::Errorf("host: disable suspend characters: {}", sys::Errno("", errno));
  }
  return pty;
}

errs::Error SetPtySize(int ptmx, uint16_t cols, uint16_t rows) {
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (ioctl(ptmx, TIOCSWINSZ, &ws) != 0) return sys::Errno("", errno);
  return {};
}

errs::Result<std::string> ResolveProgram(const SpawnSpec& spec) {
  if (spec.command.empty() || spec.command[0].empty()) return errs::New("host: empty command");
  const std::string& program = spec.command[0];
  if (program.find('/') != std::string::npos) {
    std::string path = program;
    // A relative path is taken from the child's working folder, not from the caller's.
    if (path[0] != '/' && !spec.dir.empty()) path = spec.dir + "/" + path;
    if (int err = Executable(path)) return StartError(program, sys::Errno("", err));
    return path;
  }
  const char* env = getenv("PATH");
  std::string search = env ? env : "";
  size_t pos = 0;
  // Tries the PATH elements in order. The end is checked after the attempt, so the last element is
  // tried as well, and an empty or unset PATH is one empty element.
  for (;;) {
    size_t end = search.find(':', pos);
    std::string dir = search.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // An empty element means the current folder: "/bin::/opt" tries /bin, then ".", then /opt.
    if (dir.empty()) dir = ".";
    std::string path = dir + "/" + program;
    // A match that can't be executed is passed over, and the search goes on.
    if (Executable(path) == 0) return path;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return StartError(program, errs::New("executable file not found in $PATH"));
}

errs::Result<pid_t> SpawnOnPty(Pty& pty, const SpawnSpec& spec) {
  sys::Fd tty = std::move(pty.tty);  // closed on every way out
  auto program = ResolveProgram(spec);
  if (!program.ok()) return program.error();

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // After setsid, opening the terminal side makes it the controlling
  // terminal of the new session.
  posix_spawn_file_actions_addopen(&fa, 0, pty.tty_path.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.dir.c_str());
  // Comes after the actions that set up 0, 1 and 2, and closes whatever else the child would
  // inherit.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive an exec, so without these two settings the child would
  // start with the caller's mask and ignored signals.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The arrays borrow their strings from spec, which outlives the call, and must end with a null
  // pointer.
  std::vector<char*> argv;
  for (const std::string& a : spec.command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number as well; pid has no meaning then.
  if (rc != 0) return StartError(spec.command[0], sys::Errno("", rc));
  return pid;
}

}  // namespace corvane::pty
