/*
 * Reads a process's parent and short name from /proc and climbs from parent to parent until a name
 * is not that of a shell. AgentPID starts the climb at this process's parent with Parent as the
 * lookup; Parent reads the stat text and ParseStat takes it apart. A failed lookup on the climb
 * becomes the result 0, so its error text goes no further.
 */
#include "core/internal/procinfo/procinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::procinfo {

errs::Result<ParentInfo> Parent(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errs::Wrap(sys::Errno("open " + path, errno), "process " + std::to_string(pid));
  std::array<char, 512> buf{};
  // The name and the parent's id stand near the start of the text, so one read may cut off the
  // rest.
  ssize_t n = sys::RetryEINTR([&] { return read(fd, buf.data(), buf.size()); });
  // Kept before close, which may overwrite errno.
  int read_errno = errno;
  close(fd);
  if (n < 0) return errs::Wrap(sys::Errno("read " + path, read_errno), "process " + std::to_string(pid));
  auto info = ParseStat(std::string_view(buf.data(), static_cast<size_t>(n)));
  if (!info.ok()) return errs::Wrap(info.error(), "process " + std::to_string(pid));
  return info;
}

errs::Result<ParentInfo> ParseStat(std::string_view stat) {
  // "pid (name) state ppid ...": the name may hold blanks and parentheses,
  // so it ends at the last ')'.
  size_t open_paren = stat.find('(');
  size_t close_paren = stat.rfind(')');
  // The parent's id starts four characters after the ')'. In "42 (claude)" the ')' is at 10 and 14
  // is past the size 11, so the text is refused before substr could throw.
  if (open_paren == std::string_view::npos || close_paren == std::string_view::npos || close_paren < open_paren ||
      close_paren + 4 > stat.size()) {
    return errs::New("malformed process status");
  }
  ParentInfo info;
  info.name = std::string(stat.substr(open_paren + 1, close_paren - open_paren - 1));
  // ") S 1234 ..."
  std::string rest(stat.substr(close_paren + 4));
  char* end = nullptr;
  errno = 0;
  long ppid = std::strtol(rest.c_str(), &end, 10);
  // strtol stops at the blank after the number; end still at the start means there were no digits.
  if (end == rest.c_str() || errno != 0 || ppid < 0 || ppid > INT32_MAX) return errs::New("malformed process status");
  info.ppid = static_cast<pid_t>(ppid);
  return info;
}

bool IsShell(std::string_view name) {
  if (name.starts_with('-')) name.remove_prefix(1);
  for (std::string_view shell : {"sh", "bash", "zsh", "dash", "fish", "ksh"}) {
    if (name == shell) return true;
  }
  return false;
}

pid_t AgentPIDFrom(pid_t start, const std::function<errs::Result<ParentInfo>(pid_t)>& parent_of) {
  pid_t pid = start;
  // A shell uses up a lookup too, so four shells in a row give 0 whatever runs them.
  for (int i = 0; i < kMaxWalk && pid > 1; ++i) {
    auto info = parent_of(pid);
    if (!info.ok()) return 0;
    if (!IsShell(info->name)) return pid;
    pid = info->ppid;
  }
  return 0;
}

pid_t AgentPID() { return AgentPIDFrom(getppid(), Parent); }

}  // namespace corvane::procinfo
