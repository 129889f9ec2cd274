// The parsers of the combined measurement queries on any bytes: the first
// byte picks `status --porcelain=v2 -z` or for-each-ref's tip lines. None
// may crash, and what each returns must agree with its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/gitx/git.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Even first bytes go to ParseStatus and odd ones to ParseRefTips, so 4 picks the first and 7
  // the second.
  if (data[0] % 2 == 0) {
    auto st = gitx::ParseStatus(text);
    if (!st.ok()) {
      if (!errs::Is(st.error(), gitx::ErrOutput)) fuzz::Fail("error without ErrOutput");
      return 0;
    }
    // An empty head is allowed; only one that is present must be a full object name.
    if (!st->head.empty() && !gitx::FullObjectName(st->head)) fuzz::Fail("head is no object name");
    if (st->detached && !st->branch.empty()) fuzz::Fail("detached with a branch");
    if (st->conflicts && !st->changed) fuzz::Fail("conflicts without a change");
    if (st->has_counts && (st->ahead < 0 || st->behind < 0)) fuzz::Fail("negative count");
    // The flag, the record text and the path list must be all set or all empty: a true flag with
    // empty changes fails the first comparison, records without paths the second.
    if (st->changed != !st->changes.empty() || st->changed_paths.empty() != st->changes.empty()) {
      fuzz::Fail("changed entries disagree");
    }
    if (st->submodules && !st->changed) fuzz::Fail("a submodule without a change");
    // Looks up just the first NUL-ended record. With no NUL, the inner find gives npos and substr
    // keeps the whole text.
    if (!st->changes.empty() && text.find(std::string_view(st->changes).substr(0, st->changes.find('\0'))) ==
                                    std::string_view::npos) {
      fuzz::Fail("changed record not from the input");
    }
    for (const auto& path : st->changed_paths) {
      // The empty path is tested by itself because find locates an empty string in any text, so
      // the last test would let it through.
      if (path.empty() || path.find('\0') != std::string::npos || text.find(path) == std::string_view::npos) {
        fuzz::Fail("changed path not from the input");
      }
    }
    for (const auto& path : st->untracked) {
      if (path.find('\0') != std::string::npos || text.find(path) == std::string_view::npos) {
        fuzz::Fail("untracked path not from the input");
      }
    }
  } else {
    auto tips = gitx::ParseRefTips(text);
    if (!tips.ok()) {
      if (!errs::Is(tips.error(), gitx::ErrOutput)) fuzz::Fail("error without ErrOutput");
      return 0;
    }
    for (const auto& [ref, tip] : *tips) {
      if (!ref.starts_with("refs/")) fuzz::Fail("ref outside refs/");
      if (!tip.commit.empty() && !gitx::FullObjectName(tip.commit)) fuzz::Fail("commit is no object name");
    }
  }
  return 0;
}
