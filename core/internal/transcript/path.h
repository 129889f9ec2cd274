// Path checks and opening of transcript files.
//
//   auto path = transcript::ValidatePath(agent_path, root);
//   auto file = transcript::Open(*path, root);  // no links, no FIFOs
//
// A transcript path must be absolute and clean, name a ".jsonl" file that is
// not a set-aside copy (".superseded-", ".orphaned-"), and lie in the root
// or below it once the links of the root and of the file's folder are
// resolved. The file name itself is not resolved: Open refuses a link there.
#ifndef CORVANE_TRANSCRIPT_PATH_H_
#define CORVANE_TRANSCRIPT_PATH_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::transcript {

// An open transcript with its status taken at open.
struct File {
  sys::Fd Fd;
  struct stat Stat {};
};

// path unchanged, or the reason it is refused.
errs::Result<std::string> ValidatePath(std::string_view path, std::string_view root);

// Validates path, then opens it read-only, non-blocking and without
// following a final link. Only regular files are accepted.
errs::Result<File> Open(std::string_view path, std::string_view root);

// The lexical clean form of a path: repeated separators collapsed, "."
// elements removed, ".." resolved against its parent, no trailing separator.
std::string CleanPath(std::string_view path);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_PATH_H_
