// OpenBeneath: opens a path relative to a folder so that the path cannot
// lead out of it, neither by ".." components nor by symbolic links. A link
// that stays inside is followed; an absolute path or link target counts as
// leading out, as does a ".." above the folder.
#ifndef CORVANE_CONFIG_BENEATH_H_
#define CORVANE_CONFIG_BENEATH_H_

#include <string>

#include "core/internal/sys/fd.h"

namespace corvane::config {

struct Opened {
  sys::Fd fd;
  int err = 0;  // errno when fd is empty; EXDEV: the path would lead out
};

// openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS: the kernel does
// the confinement. Where the kernel or a sandbox does not offer openat2,
// OpenBeneathByWalk. flags are those of open(2); O_CLOEXEC is always added.
Opened OpenBeneath(int root, const std::string& rel, int flags);

// The same confinement in user space: one component at a time, each opened
// with O_NOFOLLOW below the folder reached so far, symbolic links read and
// resolved by hand, ".." taken back along the folders actually walked.
Opened OpenBeneathByWalk(int root, const std::string& rel, int flags);

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_BENEATH_H_
