/*
 * Runs the branch, change-request and forge-host operations against a seeded store and checks what
 * they hand back. Where the stored text itself matters, RawDB opens the same database file to read
 * it or to damage it. Times are small millisecond values picked so that sort order, ties and
 * period bounds follow from the numbers in each test. Several tests write in an order other than
 * the expected one, so a listing that merely kept insertion order would fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"

namespace corvane::store {
namespace {

using testing::Ms;
using testing::RawDB;
using testing::StoreTest;

// Seeds the store after the base class has set it up. The tests count on the seeded workspace w1
// being on branch "feature" with CreatedBranch true.
class ForgeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Seed();
  }
};

// An otherwise fixed change request in w1 and p1; tests change the fields they are about.
// FetchedAt is one millisecond after OpenedAt, so opened_ms 5000 gives 5001, which lets a test
// tell which of the two an upsert has moved.
ChangeRequest NewChangeRequest(int64_t number, const std::string& state, int64_t opened_ms) {
  ChangeRequest c;
  c.Host = "github.com";
  c.Repo = "acme/app";
  c.Number = number;
  c.Forge = "github";
  c.URL = "https://github.com/acme/app/pull/" + std::to_string(number);
  c.Title = "PR " + std::to_string(number);
  c.State = state;
  c.HeadBranch = "feature";
  c.HeadOwner = "acme";
  c.BaseBranch = "main";
  c.HeadCommit = "c1";
  c.WorkspaceID = "w1";
  c.WorkspaceName = "ws";
  c.ProjectID = "p1";
  c.ProjectName = "Project";
  c.OpenedAt = Ms(opened_ms);
  c.FetchedAt = Ms(opened_ms + 1);
  // The length is given because the text has a NUL inside: seven characters of JSON, the NUL and
  // an "x" make 9. A store that cut the value at the NUL would fail the comparison with
  // first.Detail.
  c.Detail = std::string("{\"n\":1}\0x", 9);
  return c;
}

TEST_F(ForgeTest, BranchHistory) {
  // An empty branch name is accepted without an error but leaves no row.
  ASSERT_TRUE(st().Branches().RecordBranch(ctx_, "w1", "", Ms(1)).ok());
  EXPECT_EQ(RawDB(path_).Int("SELECT count(*) FROM workspace_branches"), 0);
  ASSERT_TRUE(st().Branches().RecordBranch(ctx_, "w1", "b", Ms(500)).ok());
  ASSERT_TRUE(st().Branches().RecordBranch(ctx_, "w1", "b", Ms(100)).ok());  // earlier still moves last seen
  ASSERT_TRUE(st().Branches().RecordBranch(ctx_, "w1", "a", Ms(100)).ok());
  ASSERT_TRUE(st().Branches().RecordBranch(ctx_, "w1", "c", Ms(300)).ok());

  auto got = st().Branches().WorkspaceBranches(ctx_, "w1");
  ASSERT_TRUE(got.ok()) << got.error();
  std::vector<std::string> names;
  for (const auto& b : *got) names.push_back(b.Branch);
  // Latest last-seen time first: c at 300, then a and b, both at 100. Had b kept its 500, it would
  // lead the list.
  EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ((*got)[2].FirstSeen, Ms(500));
  EXPECT_EQ((*got)[2].LastSeen, Ms(100));
  EXPECT_TRUE(st().Branches().WorkspaceBranches(ctx_, "other")->empty());
}

TEST_F(ForgeTest, SetWorkspaceBranchComparesAndSets) {
  // The swap happens only when the workspace is on the expected branch. w1 is on "feature", so
  // expecting "main" gives false, not an error, and an unknown workspace gives the same.
  EXPECT_FALSE(st().Branches().SetWorkspaceBranch(ctx_, "w1", "main", "other").value());
  EXPECT_FALSE(st().Branches().SetWorkspaceBranch(ctx_, "ghost", "feature", "other").value());
  // The refused swaps must leave the flag alone; the successful one below clears it along with
  // changing the branch.
  EXPECT_TRUE(st().Workspaces().Workspace(ctx_, "w1")->CreatedBranch);
  EXPECT_TRUE(st().Branches().SetWorkspaceBranch(ctx_, "w1", "feature", "other").value());
  auto w = st().Workspaces().Workspace(ctx_, "w1");
  EXPECT_EQ(w->Branch, "other");
  EXPECT_FALSE(w->CreatedBranch);
}

TEST_F(ForgeTest, UpsertKeepsOwnerFieldsAndStack) {
  ChangeRequest first = NewChangeRequest(7, "open", 1000);
  // Set only on the first version, so the second upsert, which has no merge time, shows that an
  // absent time clears the stored one.
  first.MergedAt = Ms(1500);
  ASSERT_TRUE(st().ChangeRequests().UpsertChangeRequest(ctx_, first).ok());
  auto stored = st().ChangeRequests().ChangeRequests(ctx_, {});
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].Stack, "");
  EXPECT_EQ((*stored)[0].Detail, first.Detail);

  ASSERT_TRUE(st().ChangeRequests().SetChangeRequestStack(ctx_, "github.com", "acme/app", 7, "stack-json").ok());
  // Same host, repo and number, so this hits the stored row. The owner fields, the opening time
  // and the stack all differ from what is stored, so each check below can tell a kept value from
  // an overwritten one.
  ChangeRequest again = NewChangeRequest(7, "merged", 5000);
  again.WorkspaceID = "w9";
  again.WorkspaceName = "renamed";
  again.ProjectID = "p9";
  again.ProjectName = "renamed";
  again.Title = "New title";
  again.HeadCommit = "c2";
  again.Draft = true;
  again.Additions = 10;
  again.ClosedAt = Ms(6000);
  again.Detail.clear();
  again.Stack = "ignored";
  ASSERT_TRUE(st().ChangeRequests().UpsertChangeRequest(ctx_, again).ok());

  auto got = st().ChangeRequests().ChangeRequests(ctx_, {});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  const ChangeRequest& c = (*got)[0];
  EXPECT_EQ(c.WorkspaceID, "w1");
  EXPECT_EQ(c.WorkspaceName, "ws");
  EXPECT_EQ(c.ProjectID, "p1");
  EXPECT_EQ(c.ProjectName, "Project");
  EXPECT_EQ(c.OpenedAt, Ms(1000));
  EXPECT_EQ(c.Stack, "stack-json");
  EXPECT_EQ(c.Title, "New title");
  EXPECT_EQ(c.State, "merged");
  EXPECT_EQ(c.HeadCommit, "c2");
  EXPECT_TRUE(c.Draft);
  EXPECT_EQ(c.Additions, 10);
  EXPECT_FALSE(c.MergedAt.has_value());  // absent overwrites a stored time
  EXPECT_EQ(c.ClosedAt, Ms(6000));
  EXPECT_EQ(c.FetchedAt, Ms(5001));
  EXPECT_EQ(c.Detail, "");

  ASSERT_TRUE(st().ChangeRequests().SetChangeRequestStack(ctx_, "github.com", "acme/app", 7, "").ok());
  EXPECT_EQ(st().ChangeRequests().ChangeRequests(ctx_, {})->at(0).Stack, "");
  // No change request has number 99: setting its stack succeeds, yet must not create a row.
  ASSERT_TRUE(st().ChangeRequests().SetChangeRequestStack(ctx_, "github.com", "acme/app", 99, "x").ok());
  EXPECT_EQ(st().ChangeRequests().ChangeRequests(ctx_, {})->size(), 1u);
}

TEST_F(ForgeTest, ChangeRequestFilters) {
  ChangeRequest a = NewChangeRequest(1, "open", 100);
  ChangeRequest b = NewChangeRequest(2, "closed", 300);
  b.WorkspaceID = "w2";
  ChangeRequest c = NewChangeRequest(3, "open", 200);
  c.Host = "gitlab.example.com";
  c.Repo = "team/svc";
  ChangeRequest d = NewChangeRequest(4, "open", 300);  // same time as b: key order
  for (const auto& x : {a, b, c, d}) ASSERT_TRUE(st().ChangeRequests().UpsertChangeRequest(ctx_, x).ok());

  auto numbers = [&](const ChangeRequestFilter& f) {
    std::vector<int64_t> out;
    auto list = st().ChangeRequests().ChangeRequests(ctx_, f);
    EXPECT_TRUE(list.ok()) << list.error();
    for (const auto& x : *list) out.push_back(x.Number);
    return out;
  };
  using V = std::vector<int64_t>;
  // Newest opening time first: 2 and 4 at 300, then 3 at 200 and 1 at 100. The tie goes to the
  // smaller key, so 2 precedes 4.
  EXPECT_EQ(numbers({}), (V{2, 4, 3, 1}));
  // Empty strings do not filter; only the closed number 2 drops out here.
  EXPECT_EQ(numbers({.WorkspaceID = "", .Host = "", .Repo = "", .OpenOnly = true}), (V{4, 3, 1}));
  EXPECT_EQ(numbers({.WorkspaceID = "w1", .Host = "", .Repo = "", .OpenOnly = false}), (V{4, 3, 1}));
  EXPECT_EQ(numbers({.WorkspaceID = "", .Host = "github.com", .Repo = "acme/app", .OpenOnly = false}),
            (V{2, 4, 1}));
  // Host names are compared with case, so a differently cased host matches nothing.
  EXPECT_EQ(numbers({.WorkspaceID = "", .Host = "GitHub.com", .Repo = "", .OpenOnly = false}), (V{}));
}

// The period includes its start and excludes its end: of the merge times 1000, 1500 and 2000, the
// range 1000 to 2000 yields the first two. Number 4 has no merge time and is left out.
TEST_F(ForgeTest, MergedInPeriod) {
  ChangeRequest at_from = NewChangeRequest(1, "merged", 1);
  at_from.MergedAt = Ms(1000);
  ChangeRequest inside = NewChangeRequest(2, "merged", 1);
  inside.MergedAt = Ms(1500);
  ChangeRequest at_to = NewChangeRequest(3, "merged", 1);
  at_to.MergedAt = Ms(2000);
  ChangeRequest open = NewChangeRequest(4, "open", 1);
  for (const auto& x : {inside, at_to, open, at_from}) ASSERT_TRUE(st().ChangeRequests().UpsertChangeRequest(ctx_, x).ok());
  auto got = st().ChangeRequests().MergedChangeRequests(ctx_, Ms(1000), Ms(2000));
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Number, 1);
  EXPECT_EQ((*got)[1].Number, 2);
}

TEST_F(ForgeTest, ForgeHosts) {
  ForgeHost gh{"github.com", "github", "tokens", {{"acme", "op://vault/item/token"}, {"me", ""}}, Ms(10)};
  ForgeHost gl{"gitlab.example.com:8443", "gitlab", "app", {}, Ms(20)};
  // Stored in reverse, so github.com coming first below is the work of the sort by host.
  ASSERT_TRUE(st().Forge().PutForgeHost(ctx_, gl).ok());
  ASSERT_TRUE(st().Forge().PutForgeHost(ctx_, gh).ok());
  RawDB raw(path_);
  // An empty ref is left out of the JSON and reads back as an empty string, while an empty
  // credentials list is stored as "[]".
  EXPECT_EQ(raw.Text("SELECT credentials FROM forge_hosts WHERE host = 'github.com'"),
            R"([{"owner":"acme","ref":"op://vault/item/token"},{"owner":"me"}])");
  EXPECT_EQ(raw.Text("SELECT credentials FROM forge_hosts WHERE host LIKE 'gitlab%'"), "[]");

  auto hosts = st().Forge().ForgeHosts(ctx_);
  ASSERT_TRUE(hosts.ok()) << hosts.error();
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[0].Host, "github.com");
  ASSERT_EQ((*hosts)[0].Credentials.size(), 2u);
  EXPECT_EQ((*hosts)[0].Credentials[0].Ref, "op://vault/item/token");
  EXPECT_EQ((*hosts)[0].Credentials[1].Owner, "me");
  EXPECT_EQ((*hosts)[0].Credentials[1].Ref, "");
  EXPECT_TRUE((*hosts)[1].Credentials.empty());

  // Has no credentials and another method, to show that a second put drops the two stored
  // credentials instead of keeping them.
  ForgeHost replaced{"github.com", "github", "gh", {}, Ms(30)};
  ASSERT_TRUE(st().Forge().PutForgeHost(ctx_, replaced).ok());
  auto after = st().Forge().ForgeHosts(ctx_);
  EXPECT_EQ((*after)[0].Method, "gh");
  EXPECT_TRUE((*after)[0].Credentials.empty());
  EXPECT_EQ((*after)[0].UpdatedAt, Ms(30));

  ASSERT_TRUE(st().Forge().DeleteForgeHost(ctx_, "github.com").ok());
  EXPECT_EQ(st().Forge().DeleteForgeHost(ctx_, "github.com"), ErrNotFound);
}

TEST_F(ForgeTest, UnreadableCredentialsFailTheListing) {
  // Valid JSON that is not a list, text that is not JSON, an owner of the wrong type, and a list
  // element that is not an object.
  const char* bad[] = {"{}", "not json", R"([{"owner":1}])", R"(["x"])"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // a.example stays readable and sorts before b.example, so the listing has already decoded one
    // good row when it fails. Putting b.example again also undoes the damage of the previous pass.
    ASSERT_TRUE(st().Forge().PutForgeHost(ctx_, {"a.example", "github", "tokens", {}, Ms(1)}).ok());
    ASSERT_TRUE(st().Forge().PutForgeHost(ctx_, {"b.example", "github", "tokens", {}, Ms(1)}).ok());
    RawDB raw(path_);
    // Written past the store, since PutForgeHost encodes the credentials itself and could not
    // produce these texts.
    raw.Exec(std::string("UPDATE forge_hosts SET credentials = '") + text + "' WHERE host = 'b.example'");
    auto hosts = st().Forge().ForgeHosts(ctx_);
    ASSERT_FALSE(hosts.ok());
    EXPECT_THAT(hosts.error().message(), ::testing::StartsWith("decode forge credentials of b.example: "));
  }
}

TEST_F(ForgeTest, PullRequestHeads) {
  ASSERT_TRUE(st().Forge().RecordPRHead(ctx_, "p1", 7, "old", Ms(100)).ok());
  ASSERT_TRUE(st().Forge().RecordPRHead(ctx_, "p1", 7, "old", Ms(900)).ok());  // keeps the first time
  ASSERT_TRUE(st().Forge().RecordPRHead(ctx_, "p1", 7, "zeta", Ms(500)).ok());
  ASSERT_TRUE(st().Forge().RecordPRHead(ctx_, "p1", 7, "alpha", Ms(500)).ok());
  ASSERT_TRUE(st().Forge().RecordPRHead(ctx_, "p1", 8, "other", Ms(999)).ok());
  // alpha and zeta tie at 500 and go by commit id. "old" comes last because it kept 100; with 900
  // it would be first. The head of number 8 stays out.
  EXPECT_EQ(st().Forge().PRHeads(ctx_, "p1", 7).value(), (std::vector<std::string>{"alpha", "zeta", "old"}));
  // A pull request with no recorded heads gives an empty list, not ErrNotFound.
  EXPECT_TRUE(st().Forge().PRHeads(ctx_, "p2", 7)->empty());
}

}  // namespace
}  // namespace corvane::store
