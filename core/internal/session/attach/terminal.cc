/*
 * Finds and reopens the terminal behind standard input, reads its size, and switches raw mode on
 * and off. OpenTerminalInput uses TerminalPath to get a device path it can open afresh; input that
 * is no terminal is used as it is. RawMode owns the duty to put the attributes back: fd_ is 0 or
 * more just while that duty is open, and a move hands it over. RestoreSequence covers the modes
 * that termios does not know, so leaving a session cleanly takes both.
 */
#include "core/internal/session/attach/terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/internal/session/stream/payload.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::session::attach {

namespace {

bool IsCharDevice(const std::string& path, dev_t rdev) {
  struct stat st;
  // Comparing st_rdev matches the device itself, whatever path leads to it; st_dev would name the
  // file system that holds the node.
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

// The first entry of dir whose name starts with prefix that is a character
// device numbered rdev; empty when none.
std::string FindDevice(const std::string& dir, std::string_view prefix, dev_t rdev) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == ".." || !name.starts_with(prefix)) continue;
    std::string path = dir + "/" + std::string(name);
    if (IsCharDevice(path, rdev)) {
      found = path;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool IsTerminal(int fd) {
  termios t;
  return fd >= 0 && tcgetattr(fd, &t) == 0;
}

TerminalSize Size(int fd) {
  winsize ws{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {};
  // The host refuses more; a larger terminal shows the session in a corner.
  return {std::min(ws.ws_col, stream::MaxDimension), std::min(ws.ws_row, stream::MaxDimension)};
}

errs::Result<std::string> TerminalPath(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errs::Errorf("stat terminal: {}", sys::Errno("", errno));
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating zero, so the path is built from the returned length.
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    // The link text may name nothing, or another device, in this mount namespace, so it counts
    // only if the number matches.
    if (IsCharDevice(path, st.st_rdev)) return path;
  }
  if (std::string path = FindDevice("/dev/pts", "", st.st_rdev); !path.empty()) return path;
  if (std::string path = FindDevice("/dev", "tty", st.st_rdev); !path.empty()) return path;
  return errs::New("cannot find the terminal device of stdin");
}

errs::Result<TerminalInput> OpenTerminalInput() {
  TerminalInput in;
  if (!IsTerminal(STDIN_FILENO)) return in;
  auto path = TerminalPath(STDIN_FILENO);
  if (!path.ok()) return path.error();
  // O_NONBLOCK belongs to the open file description, which a dup would share with the shell;
  // opening the path creates a separate one.
  in.owned_.reset(open(path->c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in.owned_) return errs::Errorf("open terminal: {}", sys::Errno("open " + *path, errno));
  return in;
}

// The source is left with -1, so its destructor does not restore the attributes while this object
// still needs raw mode.
RawMode::RawMode(RawMode&& other) noexcept : fd_(std::exchange(other.fd_, -1)), saved_(other.saved_) {}

RawMode& RawMode::operator=(RawMode&& other) noexcept {
  if (this != &other) {
    // The terminal held so far must be restored before fd_ and saved_ are overwritten, or it would
    // stay raw.
    Restore();
    fd_ = std::exchange(other.fd_, -1);
    saved_ = other.saved_;
  }
  return *this;
}

errs::Result<RawMode> RawMode::Enter(int fd) {
  RawMode m;
  if (tcgetattr(fd, &m.saved_) != 0) return sys::Errno("", errno);
  termios raw = m.saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Without ISIG, Ctrl-C arrives as byte 3 and raises no signal here.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (sys::RetryEINTR([&] { return tcsetattr(fd, TCSANOW, &raw); }) != 0) return sys::Errno("", errno);
  // Set only after success: on the error returns above, the destructor of m finds -1 and changes
  // nothing.
  m.fd_ = fd;
  return m;
}

void RawMode::Restore() {
  if (fd_ < 0) return;
  sys::RetryEINTR([&] { return tcsetattr(fd_, TCSANOW, &saved_); });
  // Makes a second Restore, or the destructor after it, do nothing.
  fd_ = -1;
}

const std::string& RestoreSequence() {
  static const std::string seq = [] {
    std::string s;
    // Each sequence pops one level, so up to eight nested pushes are undone.
    for (int i = 0; i < 8; ++i) s += "\x1b[<u";
    s += "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";
    s += "\x1b[?2004l";
    s += "\x1b[?1004l";
    // Leaving the alternate screen also restores a saved cursor. Saving it here keeps the cursor
    // in place if the main screen was already showing.
    s += "\x1b" "7";
    s += "\x1b[?1049l";
    s += "\x1b[?25h";
    s += "\x1b[0 q";
    return s;
  }();
  return seq;
}

}  // namespace corvane::session::attach
