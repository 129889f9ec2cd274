// The name rules on any text: a normalised name is empty or a slug and
// normalises to itself; a pull request's slug is always a slug; a name the
// project rules accept is valid UTF-8 of at most 255 bytes without '/'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/errs/error.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/workspace/errors.h"
#include "core/internal/workspace/names.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string slug = workspace::NormalizeName(text);
  if (!slug.empty() && !workspace::IsSlug(slug)) fuzz::Fail("normalised name is not a slug: " + slug);
  if (workspace::NormalizeName(slug) != slug) fuzz::Fail("normalising again changes " + slug);

  workspace::PullRequest pr;
  pr.Number = static_cast<int64_t>(size) * 7919;
  pr.HeadBranch = std::string(text);
  std::string pr_slug = workspace::PullRequestSlug(pr);
  if (!workspace::IsSlug(pr_slug)) fuzz::Fail("pull request slug is not a slug: " + pr_slug);

  errs::Error err = workspace::ValidName(text);
  if (err.ok()) {
    if (text.size() > 255 || !strfmt::ValidUTF8(text) || text.find('/') != std::string_view::npos) {
      fuzz::Fail("accepted a bad project name");
    }
  } else if (!errs::Is(err, workspace::ErrInvalid)) {
    fuzz::Fail("refusal is not ErrInvalid: " + err.message());
  }
  return 0;
}
