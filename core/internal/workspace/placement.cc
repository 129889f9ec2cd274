/*
 * Works out where a worktree's folder lies. WorktreePath checks the project's root, makes it if
 * asked, and resolves its symbolic links: strictly when the root must exist by then, through
 * EvalExisting when it may still be missing. The project name and slug are joined on afterwards,
 * so links below the root are not followed.
 */
#include "core/internal/workspace/placement.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/internal/paths/join.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/mkdir.h"
#include "core/internal/workspace/errors.h"

namespace corvane::workspace {

namespace {

errs::Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return sys::Errno("realpath " + path, errno);
  return std::string(buf);
}

}  // namespace

errs::Result<std::string> EvalExisting(const std::string& path) {
  std::string head = paths::Clean(path);
  std::vector<std::string> rest;  // the components not found, innermost first
  for (;;) {
    auto real = RealPath(head);
    if (real.ok()) {
      std::string out = *real;
      // For "link/missing/deeper" the walk sets aside deeper, then missing, and resolves link;
      // going backwards puts missing in front of deeper again.
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) out = paths::Join({out, *it});
      return out;
    }
    if (!errs::Is(real.error(), sys::ErrNotExist)) return real.error();
    size_t slash = head.find_last_of('/');
    std::string up = slash == std::string::npos ? "." : slash == 0 ? "/" : head.substr(0, slash);
    // "/" and "." have nothing above them, and without this stop the walk would not end.
    if (up == head) return path;
    rest.push_back(slash == std::string::npos ? head : head.substr(slash + 1));
    head = up;
  }
}

errs::Result<std::string> WorktreePath(const std::string& slug, bool create, const store::Project& project) {
  const std::string& root = project.WorktreeRoot;
  // Tested before MkdirAll, or a relative root would be made under the process's working
  // directory.
  if (!root.starts_with("/")) {
    return errs::Errorf("{}: worktree root {} must be an absolute path", ErrInvalid, strfmt::Quote(root));
  }
  if (create) {
    if (errs::Error err = sys::MkdirAll(root, 0700)) return errs::Errorf("create worktree root: {}", err);
  }
  auto resolved = create ? RealPath(root) : EvalExisting(root);
  if (!resolved.ok()) return errs::Errorf("resolve worktree root: {}", resolved.error());
  return paths::Join({*resolved, project.Name, slug});
}

}  // namespace corvane::workspace
