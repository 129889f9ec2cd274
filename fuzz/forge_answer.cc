// GitHub's GraphQL answers, as the client reads them: the envelope, then
// every alias as a lookup list, a search and a single pull request.
// Nothing may crash; every check list is bounded and counted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/github/answer.h"
#include "fuzz/fuzz_util.h"

namespace {

void CheckPR(const corvane::forge::ChangeRequest& pr) {
  using corvane::fuzz::Fail;
  const auto& ci = pr.ci;
  if (ci.checks.size() > 50) Fail("more than 50 checks kept");
  if (ci.total != ci.passed + ci.failed + ci.pending) Fail("check counts do not add up");
  if (pr.draft != (pr.state == corvane::forge::ChangeState::kDraft)) Fail("draft flag disagrees with the state");
  if (!pr.head_commit.empty() && pr.head_commit.size() != 40 && pr.head_commit.size() != 64) Fail("odd head commit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = github::ParseResponse(text, clock::Time::FromUnix(1773144000, 0));
  if (!parsed.ok()) return 0;
  auto all = parsed->aliases;
  all.insert(parsed->top.begin(), parsed->top.end());
  for (const auto& [alias, value] : all) {
    if (auto list = github::PullRequestList(value); list.ok()) {
      for (const auto& pr : *list) CheckPR(pr);
    }
    if (auto search = github::SearchList(value); search.ok()) {
      for (const auto& pr : search->items) CheckPR(pr);
    }
    if (auto one = github::PullRequestOne(value); one.ok() && one->has_value()) CheckPR(**one);
  }
  return 0;
}
