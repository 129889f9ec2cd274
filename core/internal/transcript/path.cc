/*
 * Decides whether a path may be read as a transcript and opens it. ValidatePath first checks the
 * text alone, then resolves the root and the file's folder on disk and compares the two. Open runs
 * ValidatePath itself, so callers need not, and leaves the last name, which was not resolved, to
 * the open flags and the file type check.
 */
#include "core/internal/transcript/path.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <vector>

#include "core/internal/sys/error.h"

namespace corvane::transcript {
namespace {

// realpath needs every part to exist, so a missing root or folder ends up here as an error that
// starts with `what`.
errs::Result<std::string> Resolve(const std::string& path, std::string_view what) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) {
    return errs::Wrap(sys::Errno("", errno), what);
  }
  return std::string(buf);
}

std::string_view Base(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// A shared prefix is not enough: "/r/ab" starts with "/r/a" but its next byte is 'b', not '/'. The
// root "/" is handled apart because it already ends in the slash.
bool Within(std::string_view dir, std::string_view root) {
  if (root == "/") return true;
  if (dir.substr(0, root.size()) != root) return false;
  return dir.size() == root.size() || dir[root.size()] == '/';
}

}  // namespace

std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // `i` ends one past the size, so the loop also stops after a last element with no slash behind
  // it.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // ".." removes the element before it, unless that is a kept "..". At the top of a rooted
      // path it is dropped; in a relative one it stays, so "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

errs::Result<std::string> ValidatePath(std::string_view path, std::string_view root) {
  if (path.empty() || path[0] != '/') return errs::New("transcript path is not absolute");
  if (CleanPath(path) != path) return errs::New("transcript path is not clean");
  if (root.empty() || root[0] != '/') return errs::New("transcript root is not absolute");
  std::string_view name = Base(path);
  // The length is tested first, as size() - 6 would wrap around on a shorter name.
  if (name.size() < 6 || name.substr(name.size() - 6) != ".jsonl") {
    return errs::New("transcript path is not a .jsonl file");
  }
  if (name.find(".superseded-") != std::string_view::npos ||
      name.find(".orphaned-") != std::string_view::npos) {
    return errs::New("transcript path is a set-aside copy");
  }
  auto real_root = Resolve(std::string(root), "resolve transcript root");
  if (!real_root.ok()) return real_root.error();
  // Only the folder is resolved, so the file itself need not exist yet.
  auto real_dir = Resolve(Dir(path), "resolve transcript directory");
  if (!real_dir.ok()) return real_dir.error();
  if (!Within(*real_dir, *real_root)) return errs::New("transcript path is outside its root");
  return std::string(path);
}

errs::Result<File> Open(std::string_view path, std::string_view root) {
  auto valid = ValidatePath(path, root);
  if (!valid.ok()) return valid.error();
  File f;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOFOLLOW makes it fail
  // when the last name is a link.
  f.Fd = sys::Fd(open(valid->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!f.Fd) return errs::Wrap(sys::Errno("", errno), "open transcript");
  // Asking the descriptor, not the path, describes the file that was opened even if the name has
  // since been given to another.
  if (fstat(f.Fd.get(), &f.Stat) != 0) {
    return errs::Wrap(sys::Errno("", errno), "stat transcript");
  }
  if (!S_ISREG(f.Stat.st_mode)) return errs::New("transcript is not a regular file");
  return f;
}

}  // namespace corvane::transcript
