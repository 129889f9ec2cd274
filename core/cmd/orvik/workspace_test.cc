// ws rm and ws status against a real orvik daemon process and real git in a
// home folder of its own. The workspaces are written to the store before
// the daemon starts, as an earlier daemon would have left them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/internal/store/store.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/wait.h"
#include "test_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ctx = corvane::ctx;
namespace clock = corvane::clock;
namespace proc = corvane::proc;
namespace store = corvane::store;
namespace testsupport = corvane::testsupport;
using orvik_test::Home;
using ::testing::HasSubstr;

class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(home_.dir / ".gitconfig",
                           "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
    root_ = fs::canonical(home_.dir);
    Sh(root_, "git init -q --bare origin.git && git init -q repo && cd repo && echo one > a.txt && git add a.txt && "
              "git commit -qm one && git remote add origin ../origin.git && git push -q -u origin main");
    repo_ = root_ / "repo";
    for (const char* slug : {"fox", "owl", "elk"}) {
      Sh(repo_, std::string("git worktree add -q -b orvik/") + slug + " ../trees/" + slug + " origin/main");
    }
    testsupport::WriteFile(root_ / "trees/fox/notes.txt", "mine\n");

    fs::create_directories(home_.State());
    fs::permissions(home_.State(), fs::perms::owner_all);
    auto st = store::Store::Open(ctx_, (home_.State() / "corvane.db").string());
    ASSERT_TRUE(st.ok()) << st.error();
    store::Project p;
    p.ID = "p1";
    p.Name = "shop";
    p.Path = repo_;
    p.BaseBranch = "main";
    p.WorktreeRoot = root_ / "trees";
    p.WorkspaceDefault = "worktree";
    p.ConfigSource = "local";
    p.CreatedAt = clock::Now();
    ASSERT_TRUE(st->Projects().CreateProject(ctx_, p).ok());
    // fox is ready; owl was orphaned and has been viewed; elk was being
    // set up when its daemon died.
    for (auto [slug, status] : {std::pair{"fox", "ready"}, {"owl", "orphaned"}, {"elk", "setting_up"}}) {
      store::Workspace w;
      w.ID = std::string("w-") + slug;
      w.ProjectID = "p1";
      w.Kind = "worktree";
      w.Name = slug;
      w.Path = root_ / "trees" / slug;
      w.Branch = std::string("orvik/") + slug;
      w.Status = status;
      w.CreatedAt = clock::Now();
      w.CreatedBranch = true;
      if (std::string(slug) == "owl") w.LastViewedAt = clock::Now();
      ASSERT_TRUE(st->Workspaces().CreateWorkspace(ctx_, w).ok());
    }
  }

  void Sh(const fs::path& dir, const std::string& script) {
    proc::Command cmd;
    cmd.args = {"/bin/sh", "-c", script};
    cmd.dir = dir;
    cmd.env = home_.Env();
    auto out = testsupport::RunProgram(cmd);
    ASSERT_EQ(out.exit_code, 0) << script << "\n" << out.err;
  }
  bool BranchExists(const std::string& branch) {
    proc::Command cmd;
    cmd.args = {"git", "-C", repo_, "show-ref", "--verify", "--quiet", "refs/heads/" + branch};
    cmd.env = home_.Env();
    return testsupport::RunProgram(cmd).exit_code == 0;
  }
  std::string Status(const std::string& ref) { return home_.Orvik({"ws", "status", ref}).out; }

  Home home_;
  fs::path root_, repo_;
  ctx::Context ctx_ = ctx::Background();
};

TEST_F(WorkspaceCommands, RemoveStatusAndTheStateLeftByAnEarlierDaemon) {
  home_.StartDaemon();

  // Interrupted set-up: failed. Orphaned with its worktree back: ready.
  EXPECT_THAT(home_.Orvik({"--json", "ws", "status", "shop/elk"}).out, HasSubstr("WORKSPACE_STATUS_FAILED"));

  // owl was viewed, so it is measured and its git directory watched; a
  // commit shows after the watcher's debounce, long before the 30 s cycle.
  ASSERT_TRUE(testsupport::WaitUntil("owl measured", [&] {
    return Status("shop/owl") == "branch   orvik/owl (not on origin yet)\nbase     origin/main ↑0 ↓0\npr       none\n";
  }, 30s)) << Status("shop/owl");
  Sh(root_ / "trees/owl", "echo two > b.txt && git add b.txt && git commit -qm two");
  EXPECT_TRUE(testsupport::WaitUntil("the commit shows", [&] {
    return Status("shop/owl") == "branch   orvik/owl (not on origin yet)\nbase     origin/main ↑1 ↓0\npr       none\n";
  }, 30s)) << Status("shop/owl");

  // Declined at the question (no answer on standard input).
  auto ran = home_.Orvik({"ws", "rm", "shop/fox"});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_THAT(ran.err, HasSubstr("orvik: aborted"));

  // An untracked file keeps worktree, branch and row.
  ran = home_.Orvik({"ws", "rm", "shop/fox", "-y"});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_THAT(ran.err, HasSubstr("orvik: workspace: worktree has uncommitted changes"));
  EXPECT_TRUE(fs::exists(root_ / "trees/fox/notes.txt"));
  EXPECT_TRUE(BranchExists("orvik/fox"));
  EXPECT_THAT(Status("shop/fox"), HasSubstr("branch   orvik/fox"));

  ran = home_.Orvik({"ws", "rm", "shop/fox", "-y", "--force"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, "Removed workspace shop/fox\n");
  EXPECT_FALSE(fs::exists(root_ / "trees/fox"));
  EXPECT_FALSE(BranchExists("orvik/fox"));

  // owl's commit is not merged: its branch stays.
  ran = home_.Orvik({"ws", "rm", "w-owl", "-y"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, "Removed workspace w-owl\nKept branch orvik/owl: it has unmerged work\n");
  EXPECT_TRUE(BranchExists("orvik/owl"));
  EXPECT_FALSE(fs::exists(root_ / "trees/owl"));
  EXPECT_THAT(home_.Orvik({"ws", "status", "w-owl"}).err, HasSubstr("no workspace"));
}

}  // namespace
