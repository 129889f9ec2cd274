/*
 * Chooses the path for the hook entries and, when that path is a link of our own, creates it.
 * DefaultCommand only inspects the file system; LinkExecutable makes the changes later. Both go
 * through CheckLinkable, so a real file at the link's place is refused at either point.
 */
#include "core/internal/hooks/command_link.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/internal/paths/join.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/sys/mkdir.h"

namespace corvane::hooks {
namespace {

// Uses lstat to look at the link itself, so a dangling link still counts as replaceable.
errs::Error CheckLinkable(const std::string& link) {
  struct stat st;
  if (lstat(link.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errs::Errorf("check {}: {}", link, sys::Errno("lstat " + link, errno));
  }
  if (S_ISLNK(st.st_mode)) return {};
  return errs::New(fmt::format("{} exists and is not a symlink; remove it or pass --command", link));
}

}  // namespace

errs::Result<HookCommand> DefaultCommand(const std::string& executable, const std::string& home,
                                         const std::string& root) {
  std::string candidate = paths::Join({home, ".local/bin/orvik"});
  char buf[PATH_MAX];
  // A missing or dangling candidate makes realpath fail and falls through to the root link. The
  // unresolved candidate is returned, so the command follows that link when it is pointed
  // elsewhere.
  if (realpath(candidate.c_str(), buf) != nullptr && executable == buf) return HookCommand{candidate, ""};
  std::string link = paths::Join({root, "bin/orvik"});
  if (errs::Error err = CheckLinkable(link)) return err;
  return HookCommand{link, link};
}

errs::Error LinkExecutable(const std::string& link, const std::string& executable) {
  if (errs::Error err = CheckLinkable(link)) return err;
  size_t slash = link.find_last_of('/');
  // For "/orvik" the part before the slash is empty, hence the explicit root.
  std::string dir = slash == 0 ? std::string("/") : link.substr(0, slash);
  if (errs::Error err = sys::MkdirAll(dir, 0700)) return errs::Errorf("link orvik: {}", err);
  // The temporary link shares the folder because rename cannot cross file systems. A leftover with
  // the same process id is removed first, or symlink would fail with EEXIST.
  std::string temp = fmt::format("{}/.orvik.{}.tmp", dir, getpid());
  (void)unlink(temp.c_str());
  if (sys::RetryEINTR([&] { return symlink(executable.c_str(), temp.c_str()); }) != 0) {
    return errs::Errorf("link orvik: {}", sys::Errno(fmt::format("symlink {} {}", executable, temp), errno));
  }
  if (rename(temp.c_str(), link.c_str()) != 0) {
    // Taken before unlink, which may overwrite errno.
    errs::Error err = sys::Errno(fmt::format("rename {} {}", temp, link), errno);
    (void)unlink(temp.c_str());
    return errs::Errorf("link orvik: {}", err);
  }
  return {};
}

}  // namespace corvane::hooks
