// ReadRepoFile: reads a file inside a repository without ever leaving it.
//
// A repository is someone else's content: its configuration or scripts may
// be symbolic links to the user's secrets, named pipes or huge files. The
// path is resolved beneath the root, so neither ".." nor a symbolic link
// leads out (a link that stays inside is followed); only a regular file of
// at most kMaxRepoFileBytes is read, and a named pipe cannot block.
//
//   auto script = config::ReadRepoFile(root, ".orvik/setup.sh");
//   if (!script.ok()) return script.error();   // errs::Is(.., ErrRepoFile)?
//   if (!*script) ...                          // no such file
#ifndef CORVANE_CONFIG_REPO_FILE_H_
#define CORVANE_CONFIG_REPO_FILE_H_

#include <cstddef>
#include <optional>
#include <string>

#include "core/internal/config/read_file.h"
#include "core/internal/errs/result.h"

namespace corvane::config {

// Marks every refusal that concerns the safety of a repository file, so
// callers can tell a repository holding something unsafe from a failed read.
inline const errs::Error ErrRepoFile = errs::New("unsafe repository file");

inline constexpr size_t kMaxRepoFileBytes = kMaxConfigFileBytes;

// The bytes of the file at rel (relative to root), or nullopt when the
// root or the file does not exist. Errors:
//   unsafe repository file: <rel>: <cause>       the open was refused
//   unsafe repository file: <rel> is not a regular file
//   unsafe repository file: <rel> exceeds 1048576 bytes
//   open <root>: ...   stat <rel>: ...   read <rel>: ...
errs::Result<std::optional<std::string>> ReadRepoFile(const std::string& root,
                                                      const std::string& rel);

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_REPO_FILE_H_
