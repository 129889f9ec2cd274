/*
 * Feeds literal JSON to the decoding functions and checks both the values and the exact error
 * texts. The ParseResponse tests cover which error wins and what survives a partial failure. Those
 * for pull requests start from one complete node and append members that override it, and the
 * check tests run partly through that node so that the path down to the rollup is covered too.
 * Times are compared with the fixed kNow, so no test depends on the clock.
 */
#include "core/internal/github/answer.h"

#include <gtest/gtest.h>

#include "core/internal/forge/errors.h"

namespace corvane::github {
namespace {

// Uses EXPECT because the ASSERT macros work only in functions returning void. On bad input the
// test is marked as failed and goes on with a null value.
Json Parse(const std::string& text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

const clock::Time kNow = clock::Time::FromUnix(1773144000, 0);  // 2026-03-10T12:00:00Z

TEST(ParseResponse, ErrorClassification) {
  struct Case {
    std::string name;
    std::string body;
    // A default error, which is ok(), marks a case that has no sentinel to look for.
    errs::Error sentinel;
    std::string text;
  };
  // The third case puts the missing field first and FORBIDDEN second, to pin down that list order
  // does not let the missing field win. The title case shows that an unknown field counts as
  // missing only if it is one of the optional ones.
  const Case cases[] = {
      {"forbidden saml", R"({"errors":[{"type":"FORBIDDEN","message":"Resource protected by organization SaML enforcement"}]})",
       forge::ErrOrgNotApproved,
       "forge: organization has not approved the app: Resource protected by organization SaML enforcement"},
      {"forbidden", R"({"errors":[{"type":"FORBIDDEN","message":"no access"}]})", forge::ErrMissingPermission,
       "forge: token lacks a required permission: no access"},
      {"forbidden before missing field",
       R"({"errors":[{"message":"Field 'reviewDecision' doesn't exist on type 'PullRequest'"},{"type":"FORBIDDEN","message":"no"}]})",
       forge::ErrMissingPermission, "forge: token lacks a required permission: no"},
      {"other error", R"({"errors":[{"type":"INTERNAL","message":"boom"}],"data":null})", errs::Error(),
       "github: graphql error: boom"},
      {"unknown field not optional", R"({"errors":[{"message":"Field 'title' doesn't exist on type 'PullRequest'"}]})",
       errs::Error(), "github: graphql error: Field 'title' doesn't exist on type 'PullRequest'"},
      {"malformed", "{", errs::Error(), "github: decode response: invalid JSON"},
      {"errors not array", R"({"errors":{}})", errs::Error(), "github: decode response: member errors is not an array"},
      {"repository not object", R"({"data":{"repository":[]}})", errs::Error(),
       "github: decode repository: repository is not an object"},
  };
  for (const Case& c : cases) {
    auto got = ParseResponse(c.body, kNow);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.text) << c.name;
    if (!c.sentinel.ok()) {
      EXPECT_TRUE(errs::Is(got.error(), c.sentinel)) << c.name;
    }
  }
}

// The nesting sits inside an alias, a value ParseResponse would otherwise pass on raw, so this
// shows that the depth limit applies to the whole text. The brackets are balanced, which leaves
// depth as the only reason for refusal.
TEST(ParseResponse, DeepNestingIsRefused) {
  std::string deep = R"({"data":{"repository":{"b0":)" + std::string(200000, '[') + std::string(200000, ']') + "}}}";
  auto got = ParseResponse(deep, kNow);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "github: decode response: invalid JSON");
  EXPECT_EQ(ParseStacks(std::string(200000, '[') + std::string(200000, ']')).error().message(),
            "github: decode stacks: invalid JSON");
}

TEST(ParseResponse, RateLimited) {
  auto plain = ParseResponse(R"({"errors":[{"type":"RATE_LIMITED","message":"slow"}]})", kNow);
  // Asserted and not merely expected, since the next line dereferences the pointer.
  ASSERT_NE(forge::RateLimitOf(plain.error()), nullptr);
  EXPECT_EQ(forge::RateLimitOf(plain.error())->until, kNow.Add(std::chrono::seconds(60)));
  auto reset = ParseResponse(
      R"({"data":{"rateLimit":{"remaining":0,"resetAt":"2026-03-10T13:00:00Z"}},"errors":[{"type":"RATE_LIMITED","message":"slow"}]})",
      kNow);
  ASSERT_NE(forge::RateLimitOf(reset.error()), nullptr);
  // 13:00 is 3600 seconds after kNow, well apart from the 60-second fallback, so the test can tell
  // which of the two was used.
  EXPECT_EQ(forge::RateLimitOf(reset.error())->until, clock::Time::FromUnix(1773147600, 0));
}

// The repeated reviewDecision must appear once. It comes before mergeStateStatus, which
// alphabetical order would reverse, so a sorted set of names would fail here.
TEST(ParseResponse, MissingOptionalFieldsInFirstSeenOrder) {
  auto got = ParseResponse(R"({"errors":[
    {"message":"Field 'reviewDecision' doesn't exist on type 'PullRequest'"},
    {"message":"Field 'reviewDecision' doesn't exist on type 'PullRequest'"},
    {"message":"Field 'mergeStateStatus' doesn't exist on type 'PullRequest'"}]})",
                           kNow);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "github: fields not supported: reviewDecision, mergeStateStatus");
  ASSERT_NE(MissingFieldsOf(got.error()), nullptr);
  // Checks the detail attached to the error as well as its text, because the names are what a
  // caller needs for a retry.
  EXPECT_EQ(MissingFieldsOf(got.error())->names, (std::vector<std::string>{"reviewDecision", "mergeStateStatus"}));
}

// The error names n0, so only n1 may remain.
TEST(ParseResponse, AliasErrorVoidsOnlyThatAlias) {
  auto got = ParseResponse(R"({
    "data":{"rateLimit":{"remaining":4999,"resetAt":"2026-03-10T13:00:00Z"},
            "repository":{"defaultBranchRef":{"name":"main","target":{"oid":"ABC"}},"n0":null,"n1":{"number":7}},
            "viewer":{"login":"octo"}},
    "errors":[{"type":"NOT_FOUND","message":"no such pull request","path":["repository","n0"]}]})",
                           kNow);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->rate.remaining, 4999);
  EXPECT_EQ(got->rate.reset_at, clock::Time::FromUnix(1773147600, 0));
  EXPECT_EQ(got->default_branch, "main");
  // "ABC" is kept although it is no full commit ID: default_head is passed on as the answer gives
  // it, whereas a short headRefOid comes out empty.
  EXPECT_EQ(got->default_head, "ABC");
  // A size of 1 proves two things at once: n0 was voided, and defaultBranchRef was not taken for
  // an alias.
  EXPECT_EQ(got->aliases.size(), 1u);
  EXPECT_TRUE(got->aliases.contains("n1"));
  EXPECT_TRUE(got->top.contains("viewer"));
}

// With neither errors nor data the call succeeds and leaves the rate at its empty value.
TEST(ParseResponse, NoDataIsEmpty) {
  auto got = ParseResponse("{}", kNow);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->aliases.empty());
  EXPECT_EQ(got->rate.remaining, 0);
}

// A complete node with extra placed before the closing brace, so a non-empty extra must begin with
// a comma. Members repeated in extra are meant to override the ones above, and the tests count on
// the parser letting the last duplicate win. There is no reviewDecision, mergeStateStatus or
// commits unless extra adds them.
std::string NodeText(std::string extra) {
  return R"({"number":1,"url":"https://github.com/o/r/pull/1","title":"T","state":"OPEN","isDraft":false,
    "mergeable":"UNKNOWN","baseRefName":"main","headRefName":"feature","headRefOid":")" +
                     std::string(40, 'a') +
                     R"(","headRepositoryOwner":{"login":"octo"},"author":null,"isCrossRepository":true,
    "additions":3,"deletions":2,"createdAt":"2026-03-10T12:00:00Z","mergedAt":null,"closedAt":null)" +
                     extra + "}";
}

Json Node(std::string extra) { return Parse(NodeText(std::move(extra))); }

TEST(ChangeRequestOf, Mapping) {
  struct Case {
    std::string name;
    std::string extra;
    forge::ChangeState state;
    forge::Mergeable mergeable;
    forge::ReviewState review;
  };
  // The first case shows BEHIND outranking MERGEABLE, the second DRAFT falling back to
  // CONFLICTING. HAS_HOOKS gives kYes although the base node says mergeable is UNKNOWN, and the
  // merged case keeps isDraft true to show that MERGED wins.
  const Case cases[] = {
      {"draft behind", R"(,"state":"OPEN","isDraft":true,"mergeStateStatus":"BEHIND","mergeable":"MERGEABLE")",
       forge::ChangeState::kDraft, forge::Mergeable::kBlocked, forge::ReviewState::kNone},
      {"status draft falls back", R"(,"mergeStateStatus":"DRAFT","mergeable":"CONFLICTING","reviewDecision":"APPROVED")",
       forge::ChangeState::kOpen, forge::Mergeable::kConflicts, forge::ReviewState::kApproved},
      {"unknown", R"(,"mergeStateStatus":"UNKNOWN","mergeable":"UNKNOWN","reviewDecision":"REVIEW_REQUIRED")",
       forge::ChangeState::kOpen, forge::Mergeable::kUnknown, forge::ReviewState::kRequired},
      {"clean", R"(,"mergeStateStatus":"HAS_HOOKS","reviewDecision":"CHANGES_REQUESTED")", forge::ChangeState::kOpen,
       forge::Mergeable::kYes, forge::ReviewState::kChangesRequested},
      {"dirty merged", R"(,"state":"MERGED","isDraft":true,"mergeStateStatus":"DIRTY")", forge::ChangeState::kMerged,
       forge::Mergeable::kConflicts, forge::ReviewState::kNone},
      {"closed", R"(,"state":"CLOSED","reviewDecision":null)", forge::ChangeState::kClosed, forge::Mergeable::kUnknown,
       forge::ReviewState::kNone},
  };
  for (const Case& c : cases) {
    auto pr = ChangeRequestOf(Node(c.extra));
    ASSERT_TRUE(pr.ok()) << c.name << ": " << pr.error();
    EXPECT_EQ(pr->state, c.state) << c.name;
    // The draft flag has to follow the mapped state, so it is false for the merged case despite
    // isDraft.
    EXPECT_EQ(pr->draft, c.state == forge::ChangeState::kDraft) << c.name;
    EXPECT_EQ(pr->mergeable, c.mergeable) << c.name;
    EXPECT_EQ(pr->review, c.review) << c.name;
  }
  // The base node without overrides, for the members that the table does not vary.
  auto pr = ChangeRequestOf(Node(""));
  ASSERT_TRUE(pr.ok());
  EXPECT_EQ(pr->number, 1);
  EXPECT_EQ(pr->head_owner, "octo");
  // The author is null in the node, which reads as an empty login and not as a fault.
  EXPECT_EQ(pr->author, "");
  EXPECT_EQ(pr->head_commit, std::string(40, 'a'));
  EXPECT_TRUE(pr->cross_repository);
  EXPECT_EQ(pr->additions, 3);
  EXPECT_EQ(pr->opened_at, kNow);
  EXPECT_FALSE(pr->merged_at.has_value());
  EXPECT_EQ(pr->ci.state, forge::CIState::kNone);
}

// Sets apart two kinds of bad input. An http URL or a short commit ID is blanked and the node
// still decodes, while a number given as a string or an unreadable time fails the whole node.
TEST(ChangeRequestOf, URLsAndCommits) {
  EXPECT_EQ(ChangeRequestOf(Node(R"(,"url":"HTTPS://GitHub.com/x")"))->url, "HTTPS://GitHub.com/x");
  EXPECT_EQ(ChangeRequestOf(Node(R"(,"url":"http://github.com/x")"))->url, "");
  EXPECT_EQ(ChangeRequestOf(Node(R"(,"headRefOid":"ABCDEF")"))->head_commit, "");
  EXPECT_FALSE(ChangeRequestOf(Node(R"(,"number":"1")")).ok());
  EXPECT_FALSE(ChangeRequestOf(Node(R"(,"createdAt":"yesterday")")).ok());
}

// Builds the nesting that the converter walks from commits down to the check nodes. The rollup's
// own state is the meaningless "X", because the overall state is worked out from the checks and
// that member is not read.
std::string Checks(const std::string& nodes) {
  return R"({"nodes":[{"commit":{"statusCheckRollup":{"state":"X","contexts":{"nodes":[)" + nodes +
                     "]}}}}]}";
}

TEST(Summarize, StatesAndOrder) {
  // Seven nodes, of which the one of type Other is not counted. Failing are lint (CANCELLED) and
  // deploy (ERROR), pending are z-build and wait, passing are docs (SKIPPED) and a-ok.
  std::string nodes =
      R"({"__typename":"CheckRun","name":"z-build","status":"IN_PROGRESS","detailsUrl":"https://ci/1"},
         {"__typename":"CheckRun","name":"lint","status":"COMPLETED","conclusion":"CANCELLED","detailsUrl":"http://ci/2"},
         {"__typename":"CheckRun","name":"docs","status":"COMPLETED","conclusion":"SKIPPED"},
         {"__typename":"StatusContext","context":"deploy","state":"ERROR","targetUrl":"https://d"},
         {"__typename":"StatusContext","context":"a-ok","state":"SUCCESS"},
         {"__typename":"StatusContext","context":"wait","state":"EXPECTED"},
         {"__typename":"Other","name":"ignored"})";
  auto pr = ChangeRequestOf(Node(",\"commits\":" + Checks(nodes)));
  ASSERT_TRUE(pr.ok()) << pr.error();
  const forge::CISummary& ci = pr->ci;
  EXPECT_EQ(ci.state, forge::CIState::kFailing);
  EXPECT_EQ(ci.total, 6);
  EXPECT_EQ(ci.failed, 2);
  EXPECT_EQ(ci.pending, 2);
  EXPECT_EQ(ci.passed, 2);
  std::vector<std::string> names;
  for (const auto& c : ci.checks) names.push_back(c.name);
  // Three groups by state, each sorted by name, which differs from the order of the input.
  EXPECT_EQ(names, (std::vector<std::string>{"deploy", "lint", "wait", "z-build", "a-ok", "docs"}));
  EXPECT_EQ(ci.checks[0].url, "https://d");
  // The http link of lint is dropped, but the check itself stays in the list.
  EXPECT_EQ(ci.checks[1].url, "");
}

TEST(Summarize, SixtyFailingKeepsFifty) {
  std::vector<Json> nodes;
  // Added from c59 down to c00, so the expected order can only come from sorting.
  for (int i = 59; i >= 0; i--) {
    char name[8];
    // Two digits make the text order equal the numeric one; without the padding "c10" would sort
    // before "c2".
    snprintf(name, sizeof name, "c%02d", i);
    nodes.push_back(Parse(std::string(R"({"__typename":"CheckRun","name":")") + name +
                          R"(","status":"COMPLETED","conclusion":"FAILURE"})"));
  }
  forge::CISummary ci = Summarize(nodes);
  // The counts still cover all 60 although only c00 to c49 are kept.
  EXPECT_EQ(ci.total, 60);
  EXPECT_EQ(ci.failed, 60);
  ASSERT_EQ(ci.checks.size(), 50u);
  EXPECT_EQ(ci.checks.front().name, "c00");
  EXPECT_EQ(ci.checks.back().name, "c49");
  EXPECT_EQ(Summarize({}).state, forge::CIState::kNone);
  // This check has no context member; it is counted all the same, with an empty name.
  EXPECT_EQ(Summarize({Parse(R"({"__typename":"StatusContext","state":"PENDING"})")}).state, forge::CIState::kPending);
  EXPECT_EQ(Summarize({Parse(R"({"__typename":"StatusContext","state":"SUCCESS"})")}).state, forge::CIState::kPassing);
}

TEST(Lists, NodesAndSearches) {
  // The null entry and the one with number 0 drop out, which leaves 5 and 6.
  auto prs = PullRequestList(Parse(R"({"nodes":[null,{"number":0},{"number":5},{"number":6}]})"));
  ASSERT_TRUE(prs.ok());
  ASSERT_EQ(prs->size(), 2u);
  EXPECT_EQ((*prs)[0].number, 5);
  auto search = SearchList(Parse(R"({"issueCount":41,"nodes":[{},{"number":9}]})"));
  ASSERT_TRUE(search.ok());
  // The total stays at 41 although only one item survives, because it comes from issueCount.
  EXPECT_EQ(search->total, 41);
  ASSERT_EQ(search->items.size(), 1u);
  EXPECT_EQ(search->items[0].number, 9);
  EXPECT_EQ(PullRequestList(Parse(R"({"nodes":{}})")).error().message(),
            "github: decode pull requests: nodes is not an array");
  EXPECT_EQ(SearchList(Parse("[]")).error().message(), "github: decode search: search is not an object");
  EXPECT_FALSE(PullRequestOne(Json())->has_value());
  // A single lookup keeps number 0, where the lists would drop it.
  EXPECT_EQ((*PullRequestOne(Parse(R"({"number":0})")))->number, 0);
  EXPECT_EQ(PullRequestOne(Parse("3")).error().message(),
            "github: decode pull request: pull request is not an object");
}

TEST(ParseStacks, FirstOpenStack) {
  std::string sha(40, 'b');
  // Stack 1 is closed and must be passed over. The layers of stack 2 check the order of the state
  // tests: 10 is closed, a draft and merged, and counts as merged; 11 is closed and a draft, and
  // counts as closed; 12 has no merged_at at all, which is the same as null.
  auto got = ParseStacks(R"([{"number":1,"open":false},{"number":2,"open":true,"base":{"ref":"main"},"pull_requests":[
    {"number":10,"state":"closed","draft":true,"merged_at":"2026-03-10T12:00:00Z","head":{"ref":"a","sha":")" +
                         sha + R"("}},
    {"number":11,"state":"closed","draft":true,"merged_at":null,"head":{"ref":"b","sha":"short"}},
    {"number":12,"state":"open","draft":true,"head":{"ref":"c"}},
    {"number":13,"state":"open","draft":false,"head":{"ref":"d"}}]}])");
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->has_value());
  const forge::Stack& s = **got;
  EXPECT_EQ(s.number, 2);
  EXPECT_EQ(s.base, "main");
  ASSERT_EQ(s.layers.size(), 4u);
  EXPECT_EQ(s.layers[0], (forge::StackLayer{10, "a", sha, forge::ChangeState::kMerged}));
  // The text "short" is no commit ID and leaves head_commit empty, while the layer itself is kept.
  EXPECT_EQ(s.layers[1], (forge::StackLayer{11, "b", "", forge::ChangeState::kClosed}));
  EXPECT_EQ(s.layers[2].state, forge::ChangeState::kDraft);
  EXPECT_EQ(s.layers[3].state, forge::ChangeState::kOpen);
  // No open stack is a success without a value, unlike the two malformed bodies below.
  EXPECT_FALSE(ParseStacks("[]")->has_value());
  EXPECT_EQ(ParseStacks("{}").error().message(), "github: decode stacks: stacks are not an array");
  EXPECT_EQ(ParseStacks("[").error().message(), "github: decode stacks: invalid JSON");
}

}  // namespace
}  // namespace corvane::github
