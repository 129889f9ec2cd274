#include "core/internal/cli/ws_status_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/rpc/timestamp.h"

namespace corvane::cli {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

const clock::Time kNow = clock::Time::FromUnix(1800000000, 0);

v1::GitStatus Git(const std::string& upstream, uint32_t ahead_up, uint32_t behind_up, const std::string& base,
                  uint32_t ahead_base, uint32_t behind_base, bool unpublished = false) {
  v1::GitStatus g;
  g.set_upstream(upstream);
  g.set_ahead_upstream(ahead_up);
  g.set_behind_upstream(behind_up);
  g.set_base(base);
  g.set_ahead_base(ahead_base);
  g.set_behind_base(behind_base);
  g.set_unpublished(unpublished);
  return g;
}

TEST(StatusLines, TheFullReport) {
  v1::Workspace w;
  w.set_branch("feature/x");
  *w.mutable_git() = Git("origin/feature/x", 2, 0, "main", 2, 5);
  v1::GitOperation* op = w.mutable_git()->mutable_operation();
  op->set_kind(v1::GIT_OPERATION_KIND_REBASE);
  op->set_branch("feature/x");
  op->set_step(3);
  op->set_steps(7);
  op->set_conflicts(true);
  v1::ChangeRequest* cr = w.mutable_change_request();
  cr->set_number(41);
  cr->set_state(v1::CHANGE_STATE_OPEN);
  cr->set_review(v1::REVIEW_STATE_REQUIRED);
  cr->set_mergeable(v1::MERGEABLE_CONFLICTS);
  *cr->mutable_fetched_at() = rpc::Timestamp(kNow.Add(-3min));
  v1::CISummary* ci = cr->mutable_ci();
  ci->set_total(7);
  ci->set_passed(5);
  ci->set_failed(1);
  ci->set_pending(1);
  v1::CICheck* failing = ci->add_checks();
  failing->set_name("test");
  failing->set_state(v1::CI_STATE_FAILING);
  failing->set_url("https://ci.example/1");
  ci->add_checks()->set_state(v1::CI_STATE_PASSING);
  v1::StackLayer* lower = w.mutable_stack()->add_layers();
  lower->set_number(40);
  lower->set_state(v1::CHANGE_STATE_MERGED);
  v1::StackLayer* upper = w.mutable_stack()->add_layers();
  upper->set_number(41);
  upper->set_state(v1::CHANGE_STATE_OPEN);
  upper->set_needs_restack(true);
  upper->set_current(true);

  EXPECT_THAT(StatusLines(w, kNow, ""),
              ElementsAre("branch   feature/x (origin/feature/x ↑2 ↓0)", "base     main ↑2 ↓5",
                          "git      rebasing feature/x 3/7, conflicts",
                          "pr       #41 open · CI 5/7, 1 failing, 1 pending · review required · conflicts · 3m ago",
                          "failing  test  https://ci.example/1", "stack    #40 merged › #41 open (restack) ◀"));
}

TEST(StatusLines, Cases) {
  struct Case {
    std::string name;
    v1::Workspace w;
    std::string not_set_up;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  {
    Case c{"no git status", {}, "", {"branch   fix", "pr       none"}};
    c.w.set_branch("fix");
    cases.push_back(c);
  }
  {
    Case c{"never pushed, even with an upstream name", {}, "", {"branch   fix (not on origin yet)", "base     origin/main ↑1 ↓0", "pr       none"}};
    c.w.set_branch("fix");
    *c.w.mutable_git() = Git("origin/fix", 0, 0, "origin/main", 1, 0, true);
    cases.push_back(c);
  }
  {
    Case c{"no upstream", {}, "", {"branch   fix (no upstream)", "base     origin/main ↑0 ↓3", "pr       none"}};
    c.w.set_branch("fix");
    *c.w.mutable_git() = Git("", 0, 0, "origin/main", 0, 3);
    cases.push_back(c);
  }
  {
    Case c{"ahead and behind its upstream", {}, "", {"branch   fix (origin/fix ↑2 ↓4)", "base     origin/main ↑2 ↓0", "pr       none"}};
    c.w.set_branch("fix");
    *c.w.mutable_git() = Git("origin/fix", 2, 4, "origin/main", 2, 0);
    cases.push_back(c);
  }
  {
    Case c{"host not set up", {}, "github.com", {"branch   fix", "pr       not set up for github.com"}};
    c.w.set_branch("fix");
    cases.push_back(c);
  }
  {
    Case c{"no CI, no review, unknown merge state, one layer", {}, "",
           {"branch   fix", "pr       #7 draft · no CI · 2h ago (stale)"}};
    c.w.set_branch("fix");
    v1::ChangeRequest* cr = c.w.mutable_change_request();
    cr->set_number(7);
    cr->set_state(v1::CHANGE_STATE_DRAFT);
    cr->set_review(v1::REVIEW_STATE_NONE);
    cr->set_mergeable(v1::MERGEABLE_UNKNOWN);
    cr->set_stale(true);
    *cr->mutable_fetched_at() = rpc::Timestamp(kNow.Add(-2h - 5min));
    c.w.mutable_stack()->add_layers()->set_number(7);
    cases.push_back(c);
  }
  {
    Case c{"a local layer and 0 checks", {}, "",
           {"branch   fix", "pr       #8 open · no CI · approved · mergeable", "stack    base local › #8 open"}};
    c.w.set_branch("fix");
    v1::ChangeRequest* cr = c.w.mutable_change_request();
    cr->set_number(8);
    cr->set_state(v1::CHANGE_STATE_OPEN);
    cr->set_review(v1::REVIEW_STATE_APPROVED);
    cr->set_mergeable(v1::MERGEABLE_YES);
    cr->mutable_ci();
    c.w.mutable_stack()->add_layers()->set_branch("base");
    v1::StackLayer* top = c.w.mutable_stack()->add_layers();
    top->set_number(8);
    top->set_state(v1::CHANGE_STATE_OPEN);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusLines(c.w, kNow, c.not_set_up), c.want);
  }
}

TEST(OperationText, Cases) {
  struct Case {
    v1::GitOperationKind kind;
    std::string branch;
    uint32_t step, steps;
    bool conflicts;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {v1::GIT_OPERATION_KIND_REBASE, "", 0, 0, false, "rebasing"},
           {v1::GIT_OPERATION_KIND_REBASE, "x", 0, 0, false, "rebasing x"},
           {v1::GIT_OPERATION_KIND_REBASE, "", 1, 2, true, "rebasing 1/2, conflicts"},
           {v1::GIT_OPERATION_KIND_MERGE, "x", 1, 2, true, "merging, conflicts"},
           {v1::GIT_OPERATION_KIND_CHERRY_PICK, "", 0, 0, false, "cherry-picking"},
           {v1::GIT_OPERATION_KIND_REVERT, "", 0, 0, false, "reverting"},
           {v1::GIT_OPERATION_KIND_BISECT, "", 0, 0, false, "bisecting"},
           {v1::GIT_OPERATION_KIND_UNSPECIFIED, "", 0, 0, false, "operation in progress"},
       }) {
    v1::GitOperation op;
    op.set_kind(c.kind);
    op.set_branch(c.branch);
    op.set_step(c.step);
    op.set_steps(c.steps);
    op.set_conflicts(c.conflicts);
    EXPECT_EQ(OperationText(op), c.want);
  }
}

TEST(AgeWord, Cases) {
  struct Case {
    clock::Duration ago;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{59s, "just now"},
                                         {-5min, "just now"},
                                         {59min + 59s, "59m ago"},
                                         {1h, "1h ago"},
                                         {23h + 59min, "23h ago"},
                                         {24h, "1d ago"},
                                         {47h, "1d ago"}}) {
    EXPECT_EQ(AgeWord(kNow.Add(-c.ago), kNow), c.want) << c.ago.count();
  }
}

TEST(NotSetUpHost, OnlyAListedHostThatIsNotSetUp) {
  v1::Workspace w;
  w.set_forge_host("github.com");
  v1::ForgeHost not_set_up, ok;
  not_set_up.set_host("github.com");
  not_set_up.set_state(v1::FORGE_HOST_STATE_NOT_SET_UP);
  ok.set_host("github.com");
  ok.set_state(v1::FORGE_HOST_STATE_OK);
  v1::ForgeHost other = not_set_up;
  other.set_host("git.example");
  EXPECT_EQ(NotSetUpHost(w, {other, not_set_up}), "github.com");
  EXPECT_EQ(NotSetUpHost(w, {ok}), "");
  EXPECT_EQ(NotSetUpHost(w, {other}), "");
  w.mutable_change_request()->set_number(1);
  EXPECT_EQ(NotSetUpHost(w, {not_set_up}), "");
}

}  // namespace
}  // namespace corvane::cli
