// DiffStat: tracked changes from git's numstat, untracked files counted
// here, confined to the work tree and cheap in a huge one.
#include "core/internal/gitx/diffstat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/internal/config/beneath.h"
#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::gitx {
namespace {

// Relative, and not leading above the work tree once its ".." are taken
// back.
bool LocalPath(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  int depth = 0;
  for (std::string_view part : internal::Split(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      depth++;
    }
  }
  return true;
}

// The entry opened for reading when it is a regular file: no symbolic link
// at its end, no wait on a named pipe, and the file opened is the one the
// path names.
sys::Fd OpenRegular(int root, const std::string& rel) {
  config::Opened file = config::OpenBeneath(root, rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.fd) return sys::Fd();
  config::Opened path = config::OpenBeneath(root, rel, O_PATH | O_NOFOLLOW);
  struct stat a, b;
  if (!path.fd || fstat(file.fd.get(), &a) != 0 || fstat(path.fd.get(), &b) != 0) return sys::Fd();
  if (!S_ISREG(a.st_mode) || a.st_dev != b.st_dev || a.st_ino != b.st_ino) return sys::Fd();
  return std::move(file.fd);
}

// The lines of the file's first kMaxCountedBytes; buf is reused between
// files.
int64_t CountFileLines(int fd, std::string& buf) {
  buf.resize(kMaxCountedBytes);
  size_t got = 0;
  while (got < buf.size()) {
    errs::Result<size_t> n = sys::ReadSome(fd, buf.data() + got, buf.size() - got);
    if (!n.ok()) return 0;
    if (*n == 0) break;
    got += *n;
  }
  return CountLines(std::string_view(buf.data(), got));
}

}  // namespace

errs::Result<std::pair<int64_t, int64_t>> CountUntracked(const std::string& dir,
                                                         const std::vector<std::string_view>& paths) {
  sys::Fd root(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return errs::Wrap(sys::Errno("open " + dir, errno), "open work tree");

  int64_t files = 0, lines = 0;
  std::string buf;
  for (std::string_view entry : paths) {
    if (!LocalPath(entry)) continue;
    sys::Fd file = OpenRegular(root.get(), std::string(entry));
    if (!file) continue;
    if (files < kMaxCountedFiles) lines += CountFileLines(file.get(), buf);
    files++;
  }
  return std::make_pair(files, lines);
}

errs::Result<std::pair<int64_t, int64_t>> GitTree::UntrackedStat(const ctx::Context& ctx, const std::string& dir) const {
  auto out = git_->Run(ctx, dir, kTimeLimit, {"--no-optional-locks", "ls-files", "--others", "--exclude-standard", "-z"});
  if (!out.ok()) return out.error();
  return CountUntracked(dir, internal::Split(*out, '\0'));
}

errs::Result<DiffSummary> GitTree::DiffNumstat(const ctx::Context& ctx, const std::string& dir,
                                           const std::string& rev) const {
  auto out = git_->Run(ctx, dir, kTimeLimit,
                 {"--no-optional-locks", "diff", "--numstat", "--no-ext-diff", "--no-renames", "--end-of-options", rev,
                  "--"});
  if (!out.ok()) return out.error();
  return ParseNumstat(*out);
}

errs::Result<DiffSummary> GitTree::DiffNumstatFromMergeBase(const ctx::Context& ctx, const std::string& dir,
                                                        const std::string& base, const std::string& head) const {
  std::vector<std::string> args = {"--no-optional-locks", "diff",         "--numstat",        "--no-ext-diff",
                                   "--no-renames",        "--merge-base", "--end-of-options", base};
  if (!head.empty()) args.push_back(head);
  args.push_back("--");
  auto out = git_->Run(ctx, dir, kTimeLimit, args);
  if (!out.ok()) return out.error();
  return ParseNumstat(*out);
}

errs::Result<DiffSummary> GitTree::DiffStat(const ctx::Context& ctx, const std::string& dir,
                                        const std::string& rev) const {
  errs::Result<DiffSummary> sum = DiffNumstat(ctx, dir, rev);
  if (!sum.ok()) return sum.error();
  auto untracked = UntrackedStat(ctx, dir);
  if (!untracked.ok()) return untracked.error();
  sum->files += untracked->first;
  sum->added += untracked->second;
  return sum;
}

}  // namespace corvane::gitx
