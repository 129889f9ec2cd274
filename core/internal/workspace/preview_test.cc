// The preview on a real repository with a bare origin: one table of
// problems, and nothing written.
#include "core/internal/workspace/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/internal/gitx/test_repo.h"
#include "core/internal/store/test_store.h"
#include "core/internal/workspace/manager.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {
namespace {

// Builds a cloned repository, a store on disk and a Manager over both, then asks the Manager for
// previews and compares the results field by field. SetUp writes the project and its checkout row
// straight into the store, so their IDs and names are fixed and the tests can spell them out. The
// first test arranges collisions and diverged branches, takes a snapshot with State, runs a table
// of cases and compares the snapshot again. The second covers the checkout, a missing name, an
// unusable name and an unknown project.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = box_.Clone("repo");
    auto st = store::Store::Open(ctx_, box_ / "corvane.db");
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    project_ = store::testing::NewProject("p1", "shop", repo_);
    project_.WorktreeRoot = box_ / "trees";
    ASSERT_TRUE(store_->Projects().CreateProject(ctx_, project_).ok());
    // The fixed ID returns in the BRANCH_IN_USE case below, which expects the problem to point at
    // the workspace holding main.
    store::Workspace checkout = store::testing::NewWorkspace("wscheckout00", "p1");
    checkout.Kind = "checkout";
    checkout.Name = "shop";
    checkout.Path = repo_;
    checkout.Branch = "main";
    ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, checkout).ok());
    config::User user;
    user.Agents = config::BuiltinAgents();
    manager_.emplace(
        Config{.Store = &*store_, .User = user, .Env = [this] { return box_.PlainEnv(); }, .RunDir = box_.root()});
  }

  // What the preview must leave alone.
  std::string State() {
    // Refs and worktrees cover the git side, the rows below the store side. A branch, worktree or
    // row left behind by a preview changes the string.
    std::string out = box_.Sh(repo_, "git for-each-ref; git worktree list --porcelain");
    auto rows = store_->Workspaces().Workspaces(ctx_, "p1");
    for (const store::Workspace& w : *rows) out += w.ID + " " + w.Name + " " + w.Status + "\n";
    auto projects = store_->Projects().Projects(ctx_);
    for (const store::Project& p : *projects) out += p.ID + " " + p.Settings + "\n";
    return out;
  }

  // Members are destroyed in reverse order, so manager_ goes before the store it points to, and
  // both go before the sandbox that holds the database file.
  ctx::Context ctx_ = ctx::Background();
  gitx::Sandbox box_;
  std::string repo_;
  std::optional<store::Store> store_;
  store::Project project_;
  std::optional<Manager> manager_;
};

TEST_F(PreviewTest, Problems) {
  auto taken = manager_->creation().CreateWorktree(ctx_, "p1", CreateOptions{.Slug = "taken"}, nullptr);
  ASSERT_TRUE(taken.ok()) << taken.error();
  // A bare folder with no workspace row and no branch, so the case below meets PATH_EXISTS alone
  // and not NAME_TAKEN.
  std::filesystem::create_directories(box_ / "trees/shop/there");
  const std::string seed = box_ / "seed-repo";
  // The branch is pushed from the seed repository, so the clone gets it only as origin/feature
  // through the later fetch. That makes it a branch to track instead of an existing local one.
  box_.Sh(seed, "git checkout -q -b feature && git commit -q --allow-empty -m f && git push -q " +
                    box_ / "origin/repo.git" + " feature");
  box_.Sh(seed, "git checkout -q main && for i in 1 2 3; do git commit -q --allow-empty -m o$i; done && git push -q " +
                    box_ / "origin/repo.git" + " main");
  // The fetch brings in o1 to o3, which local main lacks, and l1 and l2 are then committed only
  // locally. Main ends 2 ahead of and 3 behind origin/main, the numbers checked in the loop.
  box_.Sh(repo_, "git fetch -q origin && git commit -q --allow-empty -m l1 && git commit -q --allow-empty -m l2");
  const std::string origin_main = box_.Plain(repo_, "git rev-parse origin/main");
  const std::string feature = box_.Plain(repo_, "git rev-parse origin/feature");
  const std::string main = box_.Plain(repo_, "git rev-parse main");
  // Taken after all the setup, including the worktree for the taken name, so a difference at the
  // end can only come from the previews.
  const std::string before = State();

  struct Case {
    std::string what;
    PreviewOptions opts;
    std::vector<Problem> problems;
    BranchMode mode = BranchMode::kNewBranch;
    std::string branch, base, commit, local_base;
  };
  // Problems list field, code, message, workspace ID and suggestion in that order. The name There
  // is expected as the slug there, and the unknown base keeps its text, has no commit and suggests
  // origin/main.
  const std::vector<Case> cases = {
      {"taken name", {.Name = "taken"},
       {{"name", "NAME_TAKEN", "Workspace taken already uses this name.", taken->ID, ""}},
       BranchMode::kNewBranch, "orvik/taken", "origin/main", origin_main, "main"},
      {"existing folder", {.Name = "There"},
       {{"name", "PATH_EXISTS", "Folder " + box_ / "trees/shop/there" + " already exists.", "", ""}},
       BranchMode::kNewBranch, "orvik/there", "origin/main", origin_main, "main"},
      {"branch of the checkout", {.Name = "x", .Branch = "main"},
       {{"branch", "BRANCH_IN_USE", "Branch main is checked out in workspace shop.", "wscheckout00", ""}},
       BranchMode::kExistingBranch, "main", "main", main, ""},
      {"branch only on origin", {.Name = "x", .Branch = "feature"}, {},
       BranchMode::kTrackBranch, "feature", "origin/feature", feature, ""},
      {"unknown base", {.Name = "x", .Base = "nope"},
       {{"base", "BASE_NOT_FOUND", "Base \"nope\" was not found in this repository.", "", "origin/main"}},
       BranchMode::kNewBranch, "orvik/x", "nope", "", ""},
      {"local base ahead and behind", {.Name = "x", .Base = "main"}, {},
       BranchMode::kNewBranch, "orvik/x", "main", main, "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = manager_->previews().Preview(ctx_, "p1", c.opts);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->Problems, c.problems);
    EXPECT_EQ(p->Mode, c.mode);
    EXPECT_EQ(p->Branch, c.branch);
    EXPECT_EQ(p->Base, c.base);
    EXPECT_EQ(p->BaseCommit, c.commit);
    EXPECT_EQ(p->BaseOnOrigin, c.base.starts_with("origin/"));
    EXPECT_EQ(p->FetchDefault, p->BaseOnOrigin);
    EXPECT_EQ(p->LocalBase, c.local_base);
    // The counts are checked only where a differing local base is expected; the other cases still
    // require LocalBase itself to be empty.
    if (!c.local_base.empty()) {
      EXPECT_EQ(p->LocalBaseAhead, 2);
      EXPECT_EQ(p->LocalBaseBehind, 3);
    }
    EXPECT_EQ(p->DefaultAgent, "claude");
  }
  EXPECT_EQ(State(), before);
}

TEST_F(PreviewTest, CheckoutAndNoName) {
  auto p = manager_->previews().Preview(ctx_, "p1", {.Checkout = true});
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->Slug, "shop");
  EXPECT_EQ(p->Path, repo_);
  EXPECT_EQ(p->Mode, BranchMode::kExistingBranch);
  EXPECT_TRUE(p->Problems.empty());

  // With no options the slug is random, so the test checks its form and that branch and path are
  // derived from the same slug.
  p = manager_->previews().Preview(ctx_, "p1", {});
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_TRUE(IsSlug(p->Slug));
  EXPECT_EQ(p->Branch, "orvik/" + p->Slug);
  EXPECT_EQ(p->Path, box_ / ("trees/shop/" + p->Slug));
  // Not even the worktree root may appear, although the preview has just named a path inside it.
  EXPECT_FALSE(std::filesystem::exists(box_ / "trees"));

  // Three exclamation marks leave no letter or digit for a slug. The branch stays empty, yet the
  // base is still filled in, so a bad name does not end the preview.
  p = manager_->previews().Preview(ctx_, "p1", {.Name = "!!!"});
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->Problems, (std::vector<Problem>{{"name", "BAD_NAME", "Use at least one letter or digit in the name.",
                                                "", ""}}));
  EXPECT_EQ(p->Branch, "");
  EXPECT_EQ(p->Base, "origin/main");

  v1::PreviewWorkspaceResponse wire = PreviewToProto(*p);
  EXPECT_EQ(wire.branch_mode(), v1::BRANCH_MODE_NEW);
  ASSERT_EQ(wire.problems_size(), 1);
  EXPECT_EQ(wire.problems(0).code(), "BAD_NAME");
  EXPECT_EQ(manager_->previews().Preview(ctx_, "nope", {}).error().message(), "store: not found");
}

}  // namespace
}  // namespace corvane::workspace
