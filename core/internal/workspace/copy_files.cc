/*
 * Copies files one at a time between two folders held open as path handles, and turns each outcome
 * into a note. CopyFile opens and checks the source before it touches the worktree, so an entry
 * refused on the project side leaves no new folders behind. Parent folders are reached through
 * OpenFolder, confined to one of the two handles, and the last name is then looked up relative to
 * that folder without following a link. An error ends its own entry only; the loop goes on with
 * the next.
 */
#include "core/internal/workspace/copy_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/config/beneath.h"
#include "core/internal/errs/error.h"
#include "core/internal/paths/join.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::workspace {

namespace {

constexpr size_t kCopyBuffer = 64 * 1024;

// The reasons that are not the file system's own.
errs::Error Reason(std::string_view text) { return errs::New(std::string(text)); }

// EXDEV gets its own words, since the system's text for it speaks of links across devices and
// would mislead here.
errs::Error OpenError(const std::string& name, int err) {
  if (err == EXDEV) return errs::New("openat " + name + ": path escapes from parent");
  return sys::Errno("openat " + name, err);
}

// The folder at rel beneath root, opened to look up names in.
errs::Result<sys::Fd> OpenFolder(int root, const std::string& rel) {
  config::Opened dir = config::OpenBeneath(root, rel, O_PATH | O_DIRECTORY);
  if (!dir.fd) return OpenError(rel, dir.err);
  return std::move(dir.fd);
}

// Makes rel and its missing parents beneath root, each with mode 0755.
errs::Error MakeFolders(int root, const std::string& rel) {
  std::string parent = ".";
  size_t start = 0;
  // For "a/b/c" the rounds make "a" in ".", "b" in "a" and "c" in "a/b". The end of the string
  // counts as a last slash, which puts start past rel.size() and ends the loop.
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    std::string name = rel.substr(start, slash - start);
    start = slash + 1;
    // The parent is opened from root again in each round, so a link already standing on the way
    // meets the confinement before anything is made behind it.
    auto dir = OpenFolder(root, parent);
    if (!dir.ok()) return dir.error();
    // EEXIST does not say what is there: a file or a link of that name passes here and is judged
    // by the next OpenFolder, in this loop or in CopyFile.
    if (mkdirat(dir->get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      return sys::Errno("mkdirat " + rel.substr(0, slash), errno);
    }
    parent = parent == "." ? name : parent + "/" + name;
  }
  return {};
}

errs::Error CopyBytes(int from, int to, const std::string& entry) {
  std::string buf(kCopyBuffer, '\0');
  for (;;) {
    ssize_t n = sys::RetryEINTR([&] { return read(from, buf.data(), buf.size()); });
    if (n < 0) return sys::Errno("read " + entry, errno);
    if (n == 0) return {};
    if (errs::Error err = sys::WriteAll(to, std::string_view(buf.data(), static_cast<size_t>(n)))) return err;
  }
}

errs::Error CopyFile(int project, int worktree, const std::string& entry) {
  // The tests for ".." need the cleaned path: "a/../../x" becomes "../x" and is refused.
  std::string rel = paths::Clean(entry);
  if (entry.empty() || entry[0] == '/' || rel == ".." || rel.starts_with("../")) {
    return Reason("must be a relative path inside the project");
  }
  size_t slash = rel.rfind('/');
  std::string folder = slash == std::string::npos ? "." : rel.substr(0, slash);
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);

  // The name is looked up in its confined folder without following it, so
  // a link is never read through.
  auto from_dir = OpenFolder(project, folder);
  if (!from_dir.ok()) {
    if (sys::ErrnoOf(from_dir.error()) == ENOENT) return Reason("not found in the project");
    return from_dir.error();
  }
  struct stat st;
  if (fstatat(from_dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Reason("not found in the project");
    return sys::Errno("lstat " + rel, errno);
  }
  if (!S_ISREG(st.st_mode)) return Reason("not a regular file");
  // Should the name have become a pipe since the check above, O_NONBLOCK keeps the open from
  // waiting for a writer; O_NOFOLLOW does the same duty for a link.
  sys::Fd src(sys::RetryEINTR([&] {
    return openat(from_dir->get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  }));
  if (!src) return sys::Errno("openat " + rel, errno);
  // Asked of the open descriptor, so type and permission bits belong to the very file that is
  // read.
  if (fstat(src.get(), &st) != 0) return sys::Errno("stat " + rel, errno);
  if (!S_ISREG(st.st_mode)) return Reason("not a regular file");
  const mode_t perm = st.st_mode & 0777;

  if (folder != ".") {
    if (errs::Error err = MakeFolders(worktree, folder)) return err;
  }
  auto to_dir = OpenFolder(worktree, folder);
  if (!to_dir.ok()) return to_dir.error();
  if (fstatat(to_dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return Reason("the worktree already has something other than a regular file there");
  } else if (errno != ENOENT) {
    return sys::Errno("lstat " + rel, errno);
  }
  sys::Fd dst(sys::RetryEINTR([&] {
    return openat(to_dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                  perm);
  }));
  if (!dst) return sys::Errno("openat " + rel, errno);

  errs::Error err = CopyBytes(src.get(), dst.get(), rel);
  // The mode given to openat is cut by the umask and ignored for a file that already exists, so it
  // is set again here.
  if (err.ok() && fchmod(dst.get(), perm) != 0) err = sys::Errno("chmod " + rel, errno);
  // Closed by hand because close can be the first to report a failed write; an earlier error is
  // kept over it.
  int fd = dst.release();
  if (close(fd) != 0 && err.ok()) err = sys::Errno("close " + rel, errno);
  return err;
}

}  // namespace

std::vector<std::string> CopyFiles(const std::string& project_dir, const std::string& worktree_dir,
                                   const std::vector<std::string>& entries) {
  std::vector<std::string> notes;
  if (entries.empty()) return notes;
  sys::Fd project(open(project_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!project) {
    // Saved first, as building the strings may change errno.
    int err = errno;
    notes.push_back("copy_files: open project: " + sys::Errno("open " + project_dir, err).message());
    return notes;
  }
  sys::Fd worktree(open(worktree_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!worktree) {
    int err = errno;
    notes.push_back("copy_files: open worktree: " + sys::Errno("open " + worktree_dir, err).message());
    return notes;
  }
  for (const std::string& entry : entries) {
    if (errs::Error err = CopyFile(project.get(), worktree.get(), entry)) {
      notes.push_back("copy_files: skipped " + entry + ": " + err.message());
    } else {
      notes.push_back("copy_files: copied " + entry);
    }
  }
  return notes;
}

}  // namespace corvane::workspace
