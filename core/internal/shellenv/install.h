// Files the daemon installs at every start for other programs to read: the
// shell-integration scripts and the terminfo tree. Files are written whole
// (sys::WriteFileAtomic: a reader never sees half a file) with mode 0644,
// in folders of mode 0755.
#ifndef CORVANE_SHELLENV_INSTALL_H_
#define CORVANE_SHELLENV_INSTALL_H_

#include <string>

#include "core/internal/errs/error.h"

namespace corvane::shellenv {

// Leaves dir holding exactly the carried scripts (scripts.h): writes each
// one, creating folders as needed, then removes every other file and folder
// in dir (an older version's, left-over temporary files, strangers). dir
// must be absolute. Errors: "install shell integration: ...", "list shell
// integration: ...", "remove old shell integration files: ..." (every
// failed removal, one per line; the others still happen).
errs::Error InstallScripts(const std::string& dir);

// Copies the tree at source into target, creating folders as needed. Links
// are followed to regular files and skipped otherwise; nothing in target is
// removed. Errors: "source: ...", "source <path> is not a directory", or
// the first failure as it is.
errs::Error InstallTree(const std::string& source, const std::string& target);

}  // namespace corvane::shellenv

#endif  // CORVANE_SHELLENV_INSTALL_H_
