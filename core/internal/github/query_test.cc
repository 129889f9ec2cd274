/*
 * Pins the exact text and variables of the lookup and list documents, and the edges of the checks
 * and parsers around them. Where document text is compared in full, the three optional fields are
 * dropped to keep the expected text short; a separate test searches the fragment for them. The
 * functions under test are pure, so the tests need no transport and no order among themselves.
 */
#include "core/internal/github/query.h"

#include <gtest/gtest.h>

#include "core/internal/forge/errors.h"

namespace corvane::github {
namespace {

const forge::Repo kRepo{"github.com", "octo", "tool"};

TEST(BuildQuery, ExactDocument) {
  // The list positions become the aliases, in the order given: 42 is n0 and 7 is n1, unsorted.
  forge::Query q{kRepo, "octo", {"feature", "fix"}, {42, 7}};
  Document doc = BuildQuery({"reviewDecision", "mergeStateStatus", "statusCheckRollup"}, q);
  EXPECT_EQ(doc.text,
            "query($owner: String!, $name: String!, $b0: String!, $b1: String!) {\n"
            "  rateLimit { remaining resetAt }\n"
            "  repository(owner: $owner, name: $name) {\n"
            "    defaultBranchRef { name target { oid } }\n"
            "    b0: pullRequests(headRefName: $b0, first: 5, states: [OPEN, MERGED, CLOSED], orderBy: {field: "
            "CREATED_AT, direction: DESC}) { nodes { ...PR } }\n"
            "    b1: pullRequests(headRefName: $b1, first: 5, states: [OPEN, MERGED, CLOSED], orderBy: {field: "
            "CREATED_AT, direction: DESC}) { nodes { ...PR } }\n"
            "    n0: pullRequest(number: 42) { ...PR }\n"
            "    n1: pullRequest(number: 7) { ...PR }\n"
            "  }\n"
            "}\n"
            "fragment PR on PullRequest {\n"
            "  number url title state isDraft mergeable baseRefName headRefName headRefOid\n"
            "  headRepositoryOwner { login }\n"
            "  author { login }\n"
            "  isCrossRepository additions deletions createdAt mergedAt closedAt\n"
            "}\n");
  // Branches and repository go in as variables, while the numbers 42 and 7 stand in the text as
  // integers and so add none.
  EXPECT_EQ(doc.variables, (Variables{{"owner", "octo"}, {"name", "tool"}, {"b0", "feature"}, {"b1", "fix"}}));
}

TEST(BuildQuery, EmptyQuerySelectsRateAndDefaultBranchOnly) {
  Document doc = BuildQuery({}, forge::Query{kRepo, "octo", {}, {}});
  // The match is case sensitive: PullRequest in a fragment header would not count, a lookup by
  // branch or number would.
  EXPECT_EQ(doc.text.find("pullRequest"), std::string::npos);
  EXPECT_NE(doc.text.find("rateLimit { remaining resetAt }"), std::string::npos);
  EXPECT_NE(doc.text.find("defaultBranchRef { name target { oid } }"), std::string::npos);
  EXPECT_EQ(doc.variables.size(), 2u);
}

TEST(BuildQuery, BranchNamesTravelOnlyAsVariables) {
  // Pasted into the text, this name would end the string literal and the selection and open a
  // second query.
  std::string evil = "x\") { nodes } } query { y: \"z\" {";
  Document doc = BuildQuery({}, forge::Query{kRepo, "octo", {evil}, {}});
  EXPECT_EQ(doc.text.find(evil), std::string::npos);
  EXPECT_EQ(doc.variables.at("b0"), evil);
}

TEST(WritePRFragment, OptionalFields) {
  std::string all;
  WritePRFragment(all, {});
  EXPECT_NE(all.find("  reviewDecision\n"), std::string::npos);
  EXPECT_NE(all.find("  mergeStateStatus\n"), std::string::npos);
  EXPECT_NE(all.find("commits(last: 1) { nodes { commit { statusCheckRollup { state contexts(first: 100)"),
            std::string::npos);
  EXPECT_NE(all.find("... on CheckRun { name status conclusion detailsUrl }"), std::string::npos);
  EXPECT_NE(all.find("... on StatusContext { context state targetUrl }"), std::string::npos);
  std::string some;
  // A name the fragment does not know has no effect. Dropping the rollup must take the whole
  // commits selection with it, since GraphQL does not allow the empty braces that would remain.
  WritePRFragment(some, {"statusCheckRollup", "unknownField"});
  EXPECT_EQ(some.find("commits"), std::string::npos);
  EXPECT_NE(some.find("reviewDecision"), std::string::npos);
}

TEST(BuildListQuery, ExactDocumentAndVariables) {
  auto doc = BuildListQuery(kRepo, "mona", {"reviewDecision", "mergeStateStatus", "statusCheckRollup"});
  ASSERT_TRUE(doc.ok()) << doc.error();
  // The three searches differ in alias and variable alone, so their common tail is written once.
  std::string search = " { issueCount nodes { ... on PullRequest { ...PR } } }\n";
  EXPECT_EQ(doc->text.substr(0, doc->text.find("fragment PR")),
            "query($owner: String!, $name: String!, $qr: String!, $qm: String!, $qa: String!) {\n"
            "  rateLimit { remaining resetAt }\n"
            "  repository(owner: $owner, name: $name) { defaultBranchRef { name } }\n"
            "  rr: search(query: $qr, type: ISSUE, first: 30)" + search +
            "  mine: search(query: $qm, type: ISSUE, first: 30)" + search +
            "  all: search(query: $qa, type: ISSUE, first: 30)" + search + "}\n");
  // The search terms are joined in the variables, not in the text; qa has a sort where the other
  // two name a person.
  EXPECT_EQ(doc->variables, (Variables{{"owner", "octo"},
                                       {"name", "tool"},
                                       {"qr", "repo:octo/tool is:pr is:open review-requested:mona"},
                                       {"qm", "repo:octo/tool is:pr is:open author:mona"},
                                       {"qa", "repo:octo/tool is:pr is:open sort:created-desc"}}));
}

TEST(BuildListQuery, Refusals) {
  struct Case {
    std::string owner, name, login, text;
  };
  // An empty text marks a case that must pass. Lengths sit on both sides of each limit: 39 and 40
  // for the owner, 100 and 101 for the name. A lone dot passes, being an allowed character. Each
  // refused row has one bad field, so the order of the checks is left open.
  const Case cases[] = {
      {std::string(39, 'a'), "tool", "mona", ""},
      {std::string(40, 'a'), "tool", "mona", "forge: invalid query: repository owner \"" + std::string(40, 'a') + "\""},
      {"-octo", "tool", "mona", "forge: invalid query: repository owner \"-octo\""},
      {"_octo", "tool", "mona", "forge: invalid query: repository owner \"_octo\""},
      {"octo", std::string(100, 'n'), "mona", ""},
      {"octo", std::string(101, 'n'), "mona", "forge: invalid query: repository name \"" + std::string(101, 'n') + "\""},
      {"octo", ".", "mona", ""},
      {"octo", "to ol", "mona", "forge: invalid query: repository name \"to ol\""},
      {"octo", "tool", "", "forge: invalid query: login \"\""},
      {"octo", "tool", "mo\"na", "forge: invalid query: login \"mo\\\"na\""},
  };
  for (const Case& c : cases) {
    auto doc = BuildListQuery(forge::Repo{"github.com", c.owner, c.name}, c.login, {});
    if (c.text.empty()) {
      EXPECT_TRUE(doc.ok()) << c.owner << " " << c.name;
    } else {
      // Stops the test here, since the lines below read an error that must exist.
      ASSERT_FALSE(doc.ok()) << c.text;
      EXPECT_TRUE(errs::Is(doc.error(), forge::ErrInvalidQuery));
      EXPECT_EQ(doc.error().message(), c.text);
    }
  }
}

TEST(ParseAlias, Table) {
  struct Case {
    std::string alias;
    std::optional<std::pair<char, int64_t>> want;
  };
  // A plus sign is taken, b+3 giving 3, while a minus is refused. The 20-digit number gives
  // nothing because it is past the largest int64_t, 9223372036854775807.
  const Case cases[] = {{"b12", std::pair{'b', 12}}, {"n0", std::pair{'n', 0}}, {"b+3", std::pair{'b', 3}},
                        {"b", std::nullopt},         {"x1", std::nullopt},      {"b-1", std::nullopt},
                        {"bx", std::nullopt},        {"n1x", std::nullopt},     {"b99999999999999999999", std::nullopt},
                        {"rr", std::nullopt}};
  for (const Case& c : cases) {
    auto got = ParseAlias(c.alias);
    // Must stop on a mismatch: the code below reads want whenever got holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.alias;
    if (got) {
      EXPECT_EQ(got->kind, c.want->first) << c.alias;
      EXPECT_EQ(got->position, c.want->second) << c.alias;
    }
  }
}

TEST(CommitID, OnlyFullLowerCaseNames) {
  // 40 hex digits for SHA-1 and 64 for SHA-256. Upper case is refused rather than lowered, and g
  // is the first letter past the hex digits.
  std::string sha1(40, 'a'), sha256(64, '0');
  EXPECT_EQ(CommitID(sha1), sha1);
  EXPECT_EQ(CommitID(sha256), sha256);
  EXPECT_EQ(CommitID(std::string(40, 'A')), "");
  EXPECT_EQ(CommitID(std::string(39, 'a')), "");
  EXPECT_EQ(CommitID("abc1234"), "");
  EXPECT_EQ(CommitID(std::string(40, 'g')), "");
}

}  // namespace
}  // namespace corvane::github
