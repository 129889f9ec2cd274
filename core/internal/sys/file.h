// Whole files: read at once, or replaced at once so that a reader sees the
// old content or the new, never a mix.
//
//   auto text = sys::ReadFile(path, 1 << 20);
//   if (errs::Is(text.error(), sys::ErrNotExist)) ...
//   errs::Error err = sys::WriteFileAtomic(path, text, 0600);
#ifndef CORVANE_SYS_FILE_H_
#define CORVANE_SYS_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::sys {

// The content of the file at path. Errors: "open <path>: <reason>",
// "read <path>: <reason>", and "read <path>: larger than <limit> bytes"
// (wrapping ErrTooLarge) when it holds more than limit bytes.
errs::Result<std::string> ReadFile(const std::string& path, size_t limit = SIZE_MAX);

// Replaces the file at path with data and the given mode (the umask does
// not apply). The data goes to a temporary file in the same folder
// (".tmp-<name>-<random>"), which is synced, then renamed over path; the
// folder is synced last so that the rename survives a crash. On failure
// the temporary file is removed and an existing file at path is left as it
// was, except after a failed folder sync, when the new file is in place.
// Errors name the step: "create temp for <path>: ...", "write <path>: ...",
// "chmod <temp>: ...", "sync <path>: ...", "close <temp>: ...",
// "rename <temp> <path>: ...", "sync <folder>: ...".
errs::Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

}  // namespace corvane::sys

#endif  // CORVANE_SYS_FILE_H_
