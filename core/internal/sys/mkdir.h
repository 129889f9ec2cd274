// MkdirAll: a folder and every missing parent.
#ifndef CORVANE_SYS_MKDIR_H_
#define CORVANE_SYS_MKDIR_H_

#include <sys/types.h>

#include <string>

#include "core/internal/errs/error.h"

namespace corvane::sys {

// Creates path and its missing parents with mode (less the umask). An
// existing folder, or a symbolic link to one, is left as it is; an existing
// non-folder fails with "mkdir <path>: not a directory".
errs::Error MkdirAll(const std::string& path, mode_t mode);

}  // namespace corvane::sys

#endif  // CORVANE_SYS_MKDIR_H_
