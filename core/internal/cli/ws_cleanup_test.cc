// orvik ws cleanup against the daemon's real services on a real socket, in
// a temporary HOME, with worktrees of a real repository whose origin is on
// github.com. GitHub itself is a fake forge (it is outside this machine)
// that the pull-request poller asks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal/cli/root.h"
#include "core/internal/cli/test_command.h"
#include "core/internal/daemon/forge_service.h"
#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/project_service.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/daemon/workspace_service.h"
#include "core/internal/forge/types.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;
using testsupport::Git;

// Answers from a table of pull requests by head branch.
class FakeForge : public forge::Forge {
 public:
  // Each wanted branch is looked up by key, and a name missing from the table gets no entry
  // instead of an error, which is how a branch without a pull request looks. The lock pairs with
  // the one in Merged, so a test may add pull requests while the server is already running.
  errs::Result<forge::Result> Fetch(const ctx::Context&, const forge::Query& q) override {
    std::lock_guard lock(mu);
    forge::Result r;
    for (const std::string& b : q.branches) {
      if (auto it = prs.find(b); it != prs.end()) r.by_branch[b] = it->second;
    }
    // The table is keyed by head branch, so a number is found by scanning every entry. A number no
    // entry has is left out of by_number.
    for (int64_t n : q.numbers) {
      for (const auto& [b, cr] : prs) {
        if (cr.number == n) r.by_number[n] = cr;
      }
    }
    r.default_branch = "main";
    return r;
  }
  // No lists and, below, no stack: both succeed with empty answers, so that Fetch is the one
  // source of pull requests.
  errs::Result<forge::OpenLists> ListOpen(const ctx::Context&, const forge::Repo&, const std::string&) override {
    return forge::OpenLists{};
  }
  // A successful result around an empty optional, which means "no stack" and not a failed request.
  errs::Result<std::optional<forge::Stack>> Stacks(const ctx::Context&, const forge::Repo&, int64_t) override {
    return std::optional<forge::Stack>{};
  }

  // Guards prs. Fetch reads the table and Merged writes it, both under this lock.
  std::mutex mu;
  std::map<std::string, forge::ChangeRequest> prs;
};

// In a directory named stuck this writes left.txt, which git sees as an untracked file. Elsewhere
// the bracket test fails and the chain yields 1, so the closing true is what makes the script
// succeed. Removing stuck thus fails over the file left behind, and not over the exit status of
// the teardown. The script relies on being run inside the worktree.
constexpr char kTeardown[] = "[ \"$(basename \"$PWD\")\" = stuck ] && echo left > left.txt\ntrue\n";

class CleanupCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment comes before paths::Default and the first command, so that none of them
    // starts out with the real user's directories.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("ORVIK_CHANNEL", "dev", 1);
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the TZ just set. The tests compare the FINISHED dates as text,
    // and a local zone could shift them by a day.
    tzset();
    unsetenv("ORVIK_WORKSPACE");
    auto p = paths::Default();
    ASSERT_TRUE(p.ok()) << p.error();
    // Ensure returns an error value that is true when something failed, so false is success here,
    // as with server_.Start below.
    ASSERT_FALSE(p->Ensure());

    v1::ForgeHost host;
    host.set_host("github.com");
    host.set_kind(v1::FORGE_KIND_GITHUB);
    host.set_state(v1::FORGE_HOST_STATE_OK);
    // Built here and not as a plain member, because its host list and hooks are set up first.
    // ForgeFor hands out the one shared fake whatever repository it is asked for, so no request
    // goes to github.com.
    prs_.emplace(daemon::PRPollerConfig{
        .Log = log::Logger(),
        .Store = &t_.store(),
        .Git = [] { return gitx::Git{.env = testsupport::GitEnv()}; },
        .Republish = {},
        .Hosts = [host] { return std::vector<v1::ForgeHost>{host}; },
        .ForgeFor = [this](const ctx::Context&, const forge::Repo&) -> errs::Result<std::shared_ptr<forge::Forge>> {
          return std::shared_ptr<forge::Forge>(forge_);
        },
        .Report = {},
        .ForgetRefusals = {},
        .Clients = [] { return int64_t{0}; },
        .Viewed = {},
        .Now = {},
    });
    // Set before server_.Start, so that the first request already finds the poller. TearDown takes
    // it away again.
    t_.s.prs = &*prs_;

    auto l = unixsock::Listen(p->DaemonSocket());
    ASSERT_TRUE(l.ok()) << l.error();
    server_.RegisterService(&system_);
    server_.RegisterService(&projects_);
    server_.RegisterService(&workspaces_);
    server_.RegisterService(&forges_);
    ASSERT_FALSE(server_.Start(unixsock::PeerListener(std::move(*l), log::Logger())));

    testsupport::InitRepo(dir_ / "seed");
    // The clone comes from a local directory, so its origin is a path at first and no network is
    // needed.
    Git(dir_.path(), {"clone", "-q", dir_ / "seed", dir_ / "repo"});
    repo_ = dir_ / "repo";
    Ran added = Run({"project", "add", repo_});
    ASSERT_EQ(added.status, 0) << added.err;
    // Done after the project was added: from here on origin names a repository on github.com, the
    // host listed for the poller, and its owner octo matches head_owner in Merged.
    Git(repo_, {"remote", "set-url", "origin", "https://github.com/octo/tool.git"});
    auto projects = t_.store().Projects().Projects(ctx::Background());
    // Exactly one project may exist, which makes the first element the one just added.
    ASSERT_TRUE(projects.ok() && projects->size() == 1u);
    project_ = (*projects)[0];
  }

  void TearDown() override {
    // The server stops before the pointer to the poller is cleared, so that requests are no longer
    // taken when it becomes null.
    server_.Stop(std::chrono::seconds(0));
    // prs_ is declared after t_ and is therefore destroyed first. Without this line t_.s would
    // still point at it.
    t_.s.prs = nullptr;
  }

  Ran Run(const std::vector<std::string>& args) {
    return RunCommand(args);
  }

  // A worktree workspace on a new branch with one commit of its own; with
  // review set it checks out pull request number, which the branch tracks.
  // Returns the worktree's head.
  std::string AddWorkspace(const std::string& name, int64_t review = 0) {
    const std::string path = dir_ / ("wt/" + name);
    Git(repo_, {"worktree", "add", "-q", "-b", name, path});
    // The file is named after the workspace and committed, so each branch gets a commit of its own
    // and the worktree ends up with no uncommitted changes.
    testsupport::WriteFile(path + "/" + name + ".txt", name + "\n");
    Git(path, {"add", "."});
    Git(path, {"commit", "-qm", name});
    // These two settings are what git writes for a branch that tracks origin. Without a review
    // number the branch has no upstream.
    if (review > 0) {
      Git(repo_, {"config", "branch." + name + ".remote", "origin"});
      Git(repo_, {"config", "branch." + name + ".merge", "refs/heads/" + name});
    }
    // The row goes straight into the store, without ws new or a setup script. Its ID is "ws-" and
    // the name, which the tests use to look it up and expect in the output.
    store::Workspace w;
    w.ID = "ws-" + name;
    w.ProjectID = project_.ID;
    w.Kind = "worktree";
    w.Name = name;
    w.Path = path;
    w.Branch = name;
    w.Status = "ready";
    w.CreatedAt = clock::Now();
    w.CreatedBranch = true;
    // Zero stands for a workspace that was not made for a pull request. CreatedBranch is true in
    // both cases, so this number and the tracking settings are all that sets a review workspace
    // apart.
    w.PRNumber = review;
    EXPECT_TRUE(t_.store().Workspaces().CreateWorkspace(ctx::Background(), w).ok());
    // rev-parse prints 40 hex digits and a newline. The cut drops the newline, so that the value
    // can serve as a head_commit.
    return Git(path, {"rev-parse", "HEAD"}).substr(0, 40);
  }

  // A merged pull request of branch at head, merged at merged (seconds).
  void Merged(int64_t number, const std::string& branch, const std::string& head, int64_t merged) {
    forge::ChangeRequest cr;
    cr.number = number;
    cr.url = "https://github.com/octo/tool/pull/" + std::to_string(number);
    cr.title = branch;
    cr.state = forge::ChangeState::kMerged;
    cr.head_branch = branch;
    cr.head_owner = "octo";
    cr.head_commit = head;
    cr.base_branch = "main";
    // merged is in seconds and FromUnixMilli wants milliseconds, hence the factor 1000. The
    // opening is put 3600 seconds, one hour, before the merge.
    cr.opened_at = clock::Time::FromUnixMilli((merged - 3600) * 1000);
    cr.merged_at = clock::Time::FromUnixMilli(merged * 1000);
    std::lock_guard lock(forge_->mu);
    // Keyed by branch, so a second call for the same branch replaces the first pull request.
    forge_->prs[branch] = cr;
  }

  // A lookup that fails gives nullopt whatever the error was. The tests read that as a row that is
  // gone.
  std::optional<store::Workspace> Row(const std::string& id) {
    auto w = t_.store().Workspaces().Workspace(ctx::Background(), id);
    if (!w.ok()) return std::nullopt;
    return *w;
  }

  // The order of the members matters. The services are built from t_.s, so t_ precedes them, and
  // destruction runs backwards: server_ goes first, then the services and the poller, and the
  // temporary directories last.
  testsupport::TempDir home_;
  testsupport::TempDir dir_;
  std::string repo_;
  store::Project project_;
  daemon::TestServer t_;
  std::shared_ptr<FakeForge> forge_ = std::make_shared<FakeForge>();
  std::optional<daemon::PRPoller> prs_;
  daemon::SystemService system_{t_.s};
  daemon::ProjectService projects_{t_.s};
  daemon::WorkspaceService workspaces_{t_.s};
  daemon::ForgeService forges_{t_.s};
  rpc::Server server_{log::Logger()};
};

// The cases share one daemon, since none of them changes anything. The empty JSON answers differ
// in shape: an object with a candidates list for the plain listing, a bare array of results with
// --apply. An unknown project is an error even though there is nothing to clean up.
TEST_F(CleanupCommandTest, NothingToCleanUp) {
  AddWorkspace("open");  // no pull request
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"ws", "cleanup"}, 0, "nothing to clean up\n", ""},
      {{"ws", "cleanup", "--apply"}, 0, "nothing to clean up\n", ""},
      {{"ws", "cleanup", "--json"}, 0, "{\n  \"candidates\": []\n}\n", ""},
      {{"ws", "cleanup", "--json", "--apply"}, 0, "[]\n", ""},
      {{"ws", "cleanup", "--project", "repo"}, 0, "nothing to clean up\n", ""},
      {{"ws", "cleanup", "--project", "nosuch"}, 1, "", "orvik: no project \"nosuch\"\n"},
  };
  for (const Case& c : cases) {
    Ran r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(CleanupCommandTest, ListsThenRemovesOrArchivesAndGoesOnAfterAFailure) {
  // Newest merge first: review (remove), stuck (remove, its teardown
  // leaves a file behind), done (archive). dirty is merged but has an
  // uncommitted file, so it is never proposed.
  const int64_t day = 1'780'000'000;  // 2026-05-28 UTC
  // AddWorkspace runs first, as an argument, and its commit becomes the pull request's head. day
  // is 20:26:40 UTC on May 28, so three days more give 2026-05-31 in the table below, but June 1
  // in a zone four hours ahead of UTC.
  Merged(9, "review", AddWorkspace("review", 9), day + 3 * 86400);
  Merged(10, "stuck", AddWorkspace("stuck", 10), day + 2 * 86400);
  // No review number is passed here, and the same goes for dirty. For done that leads to archive
  // where the two above lead to remove.
  Merged(7, "done", AddWorkspace("done"), day + 86400);
  Merged(8, "dirty", AddWorkspace("dirty"), day);
  // Written after the commit and never added, so the worktree of dirty has an untracked file.
  testsupport::WriteFile(dir_ / "wt/dirty/untracked.txt", "x\n");
  testsupport::WriteFile(dir_ / "teardown.sh", kTeardown);
  Ran config = Run({"project", "config", "repo", "--teardown-file", dir_ / "teardown.sh"});
  ASSERT_EQ(config.status, 0) << config.err;

  Ran list = Run({"ws", "cleanup"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The order 9, 10, 7 follows neither the numbers nor the names, so it shows that the merge time
  // decides.
  EXPECT_EQ(list.out,
            "ID         PROJECT  NAME    PR   ACTION   FINISHED\n"
            "ws-review  repo     review  #9   remove   2026-05-31\n"
            "ws-stuck   repo     stuck   #10  remove   2026-05-30\n"
            "ws-done    repo     done    #7   archive  2026-05-29\n");

  Ran json = Run({"ws", "cleanup", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The listing uses protobuf's JSON form, with camel-case keys and full enum names. The records
  // of --apply further down say "remove" instead.
  EXPECT_NE(json.out.find("\"workspaceId\": \"ws-review\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"action\": \"CLEANUP_ACTION_ARCHIVE\""), std::string::npos) << json.out;

  Ran apply = Run({"ws", "cleanup", "--apply"});
  // One failure among three candidates is enough for status 1. The reason stands in the
  // candidate's own line on standard output, so standard error stays empty.
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.err, "");
  // regex_match must cover the whole output, and a dot does not match a newline. The pattern
  // therefore fixes three lines in this order, and the last one shows that the run went on after
  // stuck.
  std::regex want(
      "removed review\n"
      "stuck: .*uncommitted changes.*\n"
      "archived done\n");
  EXPECT_TRUE(std::regex_match(apply.out, want)) << apply.out;
  // A removal takes the row and the directory. Archiving, checked next, keeps both and sets
  // ArchivedAt.
  EXPECT_FALSE(Row("ws-review").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "wt/review"));
  ASSERT_TRUE(Row("ws-done").has_value());
  EXPECT_TRUE(Row("ws-done")->ArchivedAt.has_value());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "wt/done"));
  ASSERT_TRUE(Row("ws-stuck").has_value());
  // The failed removal leaves the workspace ready, which the second run depends on.
  EXPECT_EQ(Row("ws-stuck")->Status, "ready");
  ASSERT_TRUE(Row("ws-dirty").has_value());
  EXPECT_FALSE(Row("ws-dirty")->ArchivedAt.has_value());

  // The one left fails again, now as a JSON record.
  std::filesystem::remove(dir_ / "wt/stuck/left.txt");
  // With left.txt deleted stuck is a candidate again, and its teardown writes the file anew.
  // review is gone, done is archived and dirty still has its file, so exactly one record is
  // expected.
  Ran again = Run({"ws", "cleanup", "--json", "--apply"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "");
  std::regex record(
      "\\[\n  \\{\n    \"id\": \"ws-stuck\",\n    \"name\": \"stuck\",\n    \"action\": \"remove\",\n"
      "    \"archived\": false,\n    \"removed\": false,\n    \"error\": \".*uncommitted changes.*\"\n  \\}\n\\]\n");
  EXPECT_TRUE(std::regex_match(again.out, record)) << again.out;
}

}  // namespace
}  // namespace corvane::cli
