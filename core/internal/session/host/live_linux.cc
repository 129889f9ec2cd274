// Linux: /proc and the terminal's foreground group in place of the
// per-process path and name queries of other systems.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/internal/session/host/live.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::session::host {

std::string ProcessCwd(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<size_t>(n));
}

pid_t ForegroundGroup(int ptmx) {
  pid_t pgid = tcgetpgrp(ptmx);
  return pgid > 0 ? pgid : 0;
}

std::string ProcessName(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/comm";
  sys::Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return "";
  auto text = sys::ReadAll(f.get(), 64);
  if (!text.ok()) return "";
  std::string name = *text;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name;
}

}  // namespace corvane::session::host
