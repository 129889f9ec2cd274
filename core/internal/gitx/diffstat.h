// DiffSummary: how far a work tree is from a revision, in files and lines,
// as Git::DiffStat counts it; and the pieces of that count that read
// outside input.
#ifndef CORVANE_GITX_DIFFSTAT_H_
#define CORVANE_GITX_DIFFSTAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::gitx {

struct DiffSummary {
  int64_t files = 0;    // changed tracked files plus untracked files
  int64_t added = 0;    // lines, untracked files' lines included
  int64_t removed = 0;
};

// Untracked files get their lines counted for this many files only, each
// over its first kMaxCountedBytes; a NUL in the first kBinaryProbeBytes
// makes a file binary (no lines).
inline constexpr int64_t kMaxCountedFiles = 500;
inline constexpr size_t kMaxCountedBytes = 1 << 20;
inline constexpr size_t kBinaryProbeBytes = 8192;

// The output of `diff --numstat`: one "<added>\t<removed>\t<path>" line per
// file, "-\t-" for a binary one. Error (wrapping ErrOutput, git.h):
// "git diff: unexpected numstat line".
errs::Result<DiffSummary> ParseNumstat(std::string_view out);

// The files and lines of untracked paths (from the top of the work tree
// dir) as DiffStat counts them: only regular files inside dir, lines of
// the first kMaxCountedFiles. "open work tree: <cause>".
errs::Result<std::pair<int64_t, int64_t>> CountUntracked(const std::string& dir,
                                                         const std::vector<std::string_view>& paths);

// The lines of a file's first bytes: the line feeds, plus one when the last
// byte is not one; 0 when empty or binary.
int64_t CountLines(std::string_view head);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_DIFFSTAT_H_
