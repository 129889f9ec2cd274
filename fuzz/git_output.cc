// The parsers of git's output on any bytes. The first byte picks the
// parser (worktree list, for-each-ref lines, numstat, rev-list counts, the
// lines of an untracked file, a branch-name pre-check); the rest is git's
// "output". None may crash, and what each returns must agree with its input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/gitx/branch.h"
#include "core/internal/gitx/diffstat.h"
#include "core/internal/gitx/git.h"
#include "core/internal/gitx/worktree.h"
#include "fuzz/fuzz_util.h"

namespace {

// Counts overlapping matches by moving on one byte after each hit, so "aa" in "aaa" gives 2. The
// total is never below the count of separate matches, which suits its use as an upper bound.
size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) n++;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  // Without a first byte there is no selector, and size - 1 below would wrap round to a huge
  // length.
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      auto list = gitx::ParseWorktrees(text);
      // An upper bound, not an equality: the word may also stand inside a path.
      if (list.size() > Count(text, "worktree")) fuzz::Fail("more worktrees than worktree fields");
      for (const auto& w : list) {
        if (w.path.find('\0') != std::string::npos || w.branch.find('\0') != std::string::npos) {
          fuzz::Fail("a NUL inside a field");
        }
      }
      break;
    }
    case 1: {
      auto list = gitx::ParseBranchRefs(text, {{"main", "/w"}});
      if (!list.ok()) {
        if (!errs::Is(list.error(), gitx::ErrOutput)) fuzz::Fail("error without ErrOutput");
        break;
      }
      for (const auto* side : {&list->local, &list->remote}) {
        // Starts at the second entry so that an empty list has no pair to compare; equal times
        // pass in either order.
        for (size_t i = 1; i < side->size(); i++) {
          if ((*side)[i - 1].committed_at.Unix() < (*side)[i].committed_at.Unix()) fuzz::Fail("not newest first");
        }
      }
      for (const auto& b : list->remote) {
        if (b.name.rfind("origin/", 0) != 0 || b.name == "origin/HEAD") fuzz::Fail("remote branch " + b.name);
      }
      break;
    }
    case 2: {
      auto sum = gitx::ParseNumstat(text);
      // The extra one covers a last line without a line feed: "a\nb" has one line feed but two
      // lines.
      if (sum.ok() && static_cast<size_t>(sum->files) > Count(text, "\n") + 1) fuzz::Fail("more files than lines");
      if (!sum.ok() && !errs::Is(sum.error(), gitx::ErrOutput)) fuzz::Fail("error without ErrOutput");
      break;
    }
    case 3: {
      auto counts = gitx::ParseAheadBehind(text);
      if (!counts.ok() && !errs::Is(counts.error(), gitx::ErrOutput)) fuzz::Fail("error without ErrOutput");
      break;
    }
    case 4: {
      int64_t lines = gitx::CountLines(text);
      // Each line counted needs at least one byte of its own, so empty text must give 0.
      if (lines < 0 || static_cast<size_t>(lines) > text.size()) fuzz::Fail("line count out of range");
      break;
    }
    case 5: {
      // Tests one direction only: a refused name is not a failure. The pair of dots needs its own
      // search because find_first_of matches single characters, so "a.b" may be accepted but
      // "a..b" may not.
      if (gitx::PlainBranchName(text) && (text.find_first_of(" :+*^~?[\\\x7f\t\n") != std::string_view::npos ||
                                          text.find("..") != std::string_view::npos)) {
        fuzz::Fail("accepted a name with a forbidden character");
      }
      break;
    }
  }
  return 0;
}
