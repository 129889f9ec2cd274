/*
 * Finds the running program's file and derives the paths beside it from the text of that path; the
 * resource lookup also checks that the folder exists.
 */
#include "core/internal/cli/executable.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/internal/paths/join.h"

namespace corvane::cli {

errs::Result<std::string> Executable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts a long path silently and adds no terminator, so a full buffer counts as a
  // failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') {
    return errs::Errorf("locate executable: {}", errs::New("cannot find executable path"));
  }
  return std::string(buf, static_cast<size_t>(n));
}

std::string Sibling(const std::string& exe, std::string_view name) {
  size_t slash = exe.rfind('/');
  // A bare orvik gives ".", /orvik gives "/" and /usr/bin/orvik gives /usr/bin.
  std::string_view dir = slash == std::string::npos ? "." : slash == 0 ? "/" : std::string_view(exe).substr(0, slash);
  return paths::Join({dir, name});
}

std::string BundleResource(const std::string& exe, std::string_view name) {
  const std::string dir = Sibling(exe, "");
  // For a program in /a/b/c/d/e the tries are /a/b/c/d/Resources, then /a/Resources; the first
  // folder found wins.
  for (std::string_view up : {"../Resources", "../../../../Resources"}) {
    std::string candidate = paths::Join({dir, up, name});
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return candidate;
  }
  return "";
}

}  // namespace corvane::cli
