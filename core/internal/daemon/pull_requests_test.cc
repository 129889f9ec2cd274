// Pull-request lists, lookups, and workspaces and the checkout made from a
// pull request, through the services, with real git repositories whose
// origin is on GitHub. The forge's API is a fake in this process (it is
// outside this machine). Tests that fetch serve origin, a bare repository
// carrying refs/pull/<n>/head, from the fake GitHub over HTTPS, and its
// host is then the forge host.
#include "core/internal/daemon/pull_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/internal/daemon/forge_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/daemon/workspace_service.h"
#include "core/internal/forge/errors.h"
#include "core/internal/github/fake_github.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/rpc/status.h"
#include "core/internal/store/test_store.h"

namespace corvane::daemon {
namespace {

// Set after cloning, so the resolver sees a GitHub repository while the objects come from the
// sandbox's bare one.
constexpr char kOriginURL[] = "https://github.com/octo/tool.git";

// Answers from prs and counts its calls, which lets a test tell a cached answer from a fresh one.
// Setting fail makes both Fetch and ListOpen fail until it is cleared.
class ListForge : public forge::Forge {
 public:
  errs::Result<forge::Result> Fetch(const ctx::Context&, const forge::Query& q) override {
    std::lock_guard lock(mu);
    // Counted before the failure check, so requests that fail are in the count too.
    fetches++;
    if (fail) return fail;
    forge::Result r;
    r.default_branch = "main";
    // A number missing from prs gets no entry, which leads to NOT_FOUND. Closed and merged ones
    // are returned here, while ListOpen leaves them out, so a lookup can name their state.
    for (int64_t n : q.numbers) {
      for (const forge::ChangeRequest& cr : prs) {
        if (cr.number == n) r.by_number[n] = cr;
      }
    }
    return r;
  }
  errs::Result<forge::OpenLists> ListOpen(const ctx::Context&, const forge::Repo&, const std::string& login) override {
    std::lock_guard lock(mu);
    loads++;
    logins.push_back(login);
    if (fail) return fail;
    forge::OpenLists lists;
    lists.default_branch = "main";
    for (const forge::ChangeRequest& cr : prs) {
      if (!forge::Live(cr.state)) continue;
      lists.all.items.push_back(cr);
      if (cr.author == "me") lists.mine.items.push_back(cr);
    }
    lists.all.total = static_cast<int64_t>(lists.all.items.size());
    // A negative total stands in for a forge that gives none; the service has to show it as 0.
    lists.mine.total = -1;
    return lists;
  }
  errs::Result<std::optional<forge::Stack>> Stacks(const ctx::Context&, const forge::Repo&, int64_t) override {
    return std::optional<forge::Stack>{};
  }

  std::mutex mu;
  std::vector<forge::ChangeRequest> prs;
  errs::Error fail;
  int loads = 0, fetches = 0;
  std::vector<std::string> logins;
};

// Builds a pull request into main. As a fork it belongs to mona, so its branch main gets the local
// name mona/main and it stays out of the "mine" list. Otherwise its author is "me", the login the
// fixture's Viewer returns.
forge::ChangeRequest PR(int64_t n, const std::string& branch, const std::string& head, bool fork = false,
                        forge::ChangeState state = forge::ChangeState::kOpen) {
  forge::ChangeRequest cr;
  cr.number = n;
  cr.url = "https://github.com/octo/tool/pull/" + std::to_string(n);
  cr.title = "PR " + std::to_string(n);
  cr.state = state;
  cr.base_branch = "main";
  cr.head_branch = branch;
  cr.head_owner = fork ? "mona" : "octo";
  cr.head_commit = head;
  cr.author = fork ? "mona" : "me";
  cr.cross_repository = fork;
  return cr;
}

// Sets up one project, p1, whose checkout is workspace c1, and drives it through the service
// handlers. The forge, its host and the clock are plain members that a test changes midway.
class PullRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = box_.Clone("tool");
    bare_ = box_ / "origin/tool.git";
    // The checkout's origin moves to GitHub's address, while the contributor's clone below keeps
    // the bare repository's path. Pushes from there need no server.
    box_.Sh(repo_, std::string("git remote set-url origin ") + kOriginURL);
    box_.Sh(box_.root(), "git clone -q " + bare_ + " contrib");
    contrib_ = box_ / "contrib";

    store::Project p = store::testing::NewProject("p1", "tool", repo_);
    p.WorktreeRoot = box_ / "trees";
    ASSERT_TRUE(t_.store().Projects().CreateProject(ctx_, p).ok());
    store::Workspace checkout = store::testing::NewWorkspace("c1", "p1");
    // This kind makes List report whether the checkout is blocked.
    checkout.Kind = "checkout";
    checkout.Name = "tool";
    checkout.Path = repo_;
    checkout.Branch = "main";
    checkout.CreatedBranch = false;
    ASSERT_TRUE(t_.store().Workspaces().CreateWorkspace(ctx_, checkout).ok());

    std::filesystem::create_directory(box_ / "run");
    // Env is a function, so an environment asked for after ServeOrigin includes the certificate
    // settings that GitEnv adds.
    manager_.emplace(workspace::Config{.Store = &t_.store(), .Bus = &t_.bus(), .Env = [this] { return GitEnv(); },
                                       .RunDir = box_ / "run"});
    t_.s.UseWorkspaces(&*manager_);

    prs_.emplace(Config());
    t_.s.pull_requests = &*prs_;
  }

  // The configuration of the daemon's pull requests: also a fresh one's.
  PullRequestsConfig Config() {
    // The functions read host_, host_state_, forge_ and now_ when they are called, so a change to
    // them shows without building a new PullRequests. No poller is given, which makes failed
    // refreshes use the general text of RefreshError.
    return PullRequestsConfig{
        .Store = &t_.store(),
        .Git = [this] { return gitx::Git{box_.PlainEnv()}; },
        .Hosts = [this] {
          v1::ForgeHost h;
          h.set_host(host_);
          h.set_kind(v1::FORGE_KIND_GITHUB);
          h.set_state(host_state_);
          return std::vector<v1::ForgeHost>{h};
        },
        .ForgeFor = [this](const ctx::Context&, const forge::Repo&)
            -> errs::Result<std::shared_ptr<forge::Forge>> { return forge_; },
        .Viewer = [](const ctx::Context&, forge::Forge&) -> errs::Result<std::string> { return std::string("me"); },
        .Now = [this] { return now_; },
    };
  }

  // Serves origin from the fake GitHub: origin becomes its HTTPS URL, which
  // the workspace manager's git trusts, and its host the forge host.
  void ServeOrigin() {
    std::filesystem::create_directories(box_ / "served/octo");
    // The link puts the bare repository at octo/tool.git below the served folder, matching the
    // path in the URL set at the end.
    std::filesystem::create_directory_symlink(bare_, box_ / "served/octo/tool.git");
    std::filesystem::create_directory(box_ / "fake");
    github_.emplace(box_ / "fake", nullptr);
    github_->ServeRepositories(box_ / "served");
    // The port is part of the host name here, because the configured host must equal the one in
    // origin's URL for access to be granted.
    host_ = "127.0.0.1:" + std::to_string(github_->port());
    box_.Sh(repo_, "git remote set-url origin " + github_->url() + "/octo/tool.git");
  }
  shellenv::Env GitEnv() const {
    shellenv::Env env = box_.PlainEnv();
    // git reads these variables as one extra configuration entry. The certificate is trusted
    // without a write to the repository's own configuration, which some tests watch for changes.
    if (github_) {
      env.push_back("GIT_CONFIG_COUNT=1");
      env.push_back("GIT_CONFIG_KEY_0=http.sslCAInfo");
      env.push_back("GIT_CONFIG_VALUE_0=" + github_->ca_file());
    }
    return env;
  }

  // Commits onto the contributor's branch (made from main when new) and
  // returns the head.
  std::string Commit(const std::string& branch, const std::string& name) {
    // The first checkout fails when the branch does not exist yet; its message is hidden and the
    // second command creates the branch from main.
    box_.Sh(contrib_, "git checkout -q " + branch + " 2>/dev/null || git checkout -q -b " + branch + " main");
    box_.Sh(contrib_, "echo " + name + " > " + name + ".txt && git add -A && git commit -qm " + name);
    return box_.Plain(contrib_, "git rev-parse HEAD");
  }
  void PushBranch(const std::string& branch) { box_.Sh(contrib_, "git push -q -f origin " + branch); }
  // Publishes a commit under the ref GitHub uses for a pull request's head. The contributor's
  // branch is not pushed, so a fork's commit can be reached through this ref alone.
  void PushPull(int n, const std::string& commit) {
    box_.Sh(contrib_, "git push -q -f origin " + commit + ":refs/pull/" + std::to_string(n) + "/head");
  }

  errs::Result<v1::ListPullRequestsResponse> List(bool refresh) {
    v1::ListPullRequestsRequest req;
    req.set_project_id("p1");
    req.set_refresh(refresh);
    v1::ListPullRequestsResponse resp;
    if (errs::Error err = forges_.HandleListPullRequests(Call{ctx_}, req, &resp)) return err;
    return resp;
  }
  errs::Result<v1::PreviewWorkspaceResponse> Preview(uint64_t n) {
    v1::PreviewWorkspaceRequest req;
    req.set_project_id("p1");
    req.set_pull_request(n);
    v1::PreviewWorkspaceResponse resp;
    if (errs::Error err = workspaces_.HandlePreviewWorkspace(Call{ctx_}, req, &resp)) return err;
    return resp;
  }
  errs::Result<v1::CreateWorkspaceResponse> Create(uint64_t n) {
    v1::CreateWorkspaceRequest req;
    req.set_project_id("p1");
    req.set_pull_request(n);
    v1::CreateWorkspaceResponse resp;
    if (errs::Error err = workspaces_.HandleCreateWorkspace(Call{ctx_}, req, &resp)) return err;
    return resp;
  }
  errs::Result<v1::CheckOutPullRequestResponse> CheckOut(uint64_t n) {
    v1::CheckOutPullRequestRequest req;
    req.set_project_id("p1");
    req.set_number(n);
    v1::CheckOutPullRequestResponse resp;
    if (errs::Error err = workspaces_.HandleCheckOutPullRequest(Call{ctx_}, req, &resp)) return err;
    return resp;
  }
  // Prefers the message of the RPC status, which is the wording a client gets, and falls back to
  // the error's own text when there is no status.
  static std::string Message(const errs::Error& err) {
    auto status = rpc::FindStatus(err);
    return status ? status->message : err.message();
  }

  ctx::Context ctx_ = ctx::Background();
  gitx::Sandbox box_;
  std::string repo_, bare_, contrib_;
  // manager_ and prs_ hold pointers into this server's store, so they are declared after it and
  // destroyed before it.
  TestServer t_;
  std::optional<workspace::Manager> manager_;
  std::shared_ptr<ListForge> forge_ = std::make_shared<ListForge>();
  std::optional<github::FakeGitHub> github_;
  std::string host_ = "github.com";
  v1::ForgeHostState host_state_ = v1::FORGE_HOST_STATE_OK;
  // Stands still until a test adds to it, so kept answers run out only where a test means them to.
  clock::Time now_ = clock::Time::FromUnixMilli(1'700'000'000'000);
  std::optional<PullRequests> prs_;
  ForgeService forges_{t_.s};
  WorkspaceService workspaces_{t_.s};
};

// Follows one load through a repeat, a failed refresh and a successful one, and checks by the
// forge's counter which calls reached it.
TEST_F(PullRequestsTest, ListsComeFromTheLastLoadUntilARefresh) {
  // The fork's branch is called main like the base, so the test also shows that its local name is
  // set apart by the owner.
  forge_->prs = {PR(7, "feature", std::string(40, 'a')), PR(8, "main", std::string(40, 'b'), /*fork=*/true)};
  auto first = List(false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(forge_->loads, 1);
  EXPECT_EQ(forge_->logins, std::vector<std::string>{"me"});
  ASSERT_EQ(first->all_open().items_size(), 2);
  EXPECT_EQ(first->all_open().total(), 2u);
  EXPECT_EQ(first->mine().total(), 0u);  // the forge's -1
  const v1::ProjectPullRequest& same = first->all_open().items(0);
  EXPECT_TRUE(same.can_create());
  EXPECT_EQ(same.local_branch(), "feature");
  EXPECT_EQ(same.review_prompt(), "https://github.com/octo/tool/pull/7\nfeature \u2192 main\n\n");
  const v1::ProjectPullRequest& fork = first->all_open().items(1);
  EXPECT_EQ(fork.local_branch(), "mona/main");
  EXPECT_FALSE(fork.can_create());
  EXPECT_EQ(fork.blocked_reason(), kForksOff);
  EXPECT_EQ(fork.review_prompt(), "https://github.com/octo/tool/pull/8\nmona/main \u2192 main\n\n");
  EXPECT_EQ(first->checkout_blocked(), "");

  // A load has no greatest age: two hours later the same lists come back with the same time.
  now_ = now_.Add(std::chrono::hours(2));
  auto again = List(false);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(forge_->loads, 1);
  EXPECT_EQ(again->loaded_at().seconds(), first->loaded_at().seconds());

  // A failed refresh still answers ok with both rows, and the failure goes into the error field.
  forge_->fail = errs::Wrap(forge::ErrOffline, "dial");
  auto failed = List(true);
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(failed->error(), "Refreshing pull requests on github.com failed");
  EXPECT_EQ(failed->all_open().items_size(), 2);
  // The failure was stored with the old lists, so a list without refresh repeats it and does not
  // ask the forge.
  EXPECT_EQ(List(false)->error(), failed->error());

  forge_->fail = {};
  auto fresh = List(true);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh->error(), "");
  EXPECT_GT(fresh->loaded_at().seconds(), first->loaded_at().seconds());
  // One load for the first list, one for the failed refresh and one for the good one; the lists
  // without refresh in between added none.
  EXPECT_EQ(forge_->loads, 3);
}

// With no earlier lists to fall back on, the failure is returned as an error.
TEST_F(PullRequestsTest, AFirstLoadThatFailsStoresNothing) {
  forge_->fail = forge::RateLimited(now_.Add(std::chrono::minutes(5)));
  auto failed = List(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(rpc::Code(failed.error()), grpc::StatusCode::UNAVAILABLE);  // no poller to word it
  forge_->fail = {};
  ASSERT_TRUE(List(false).ok());
  // The second call did not ask for a refresh, yet it loaded, because the failed first load left
  // nothing behind.
  EXPECT_EQ(forge_->loads, 2);
}

TEST_F(PullRequestsTest, OriginElsewhereBlocksEveryRowAndTheLookup) {
  forge_->prs = {PR(7, "feature", std::string(40, 'a')), PR(8, "main", std::string(40, 'b'), /*fork=*/true)};
  // The project still resolves to octo/tool through upstream, while origin now names mona/tool.
  // The lists therefore load, but nothing can be checked out from origin.
  box_.Sh(repo_, "git remote add upstream https://github.com/octo/tool.git && "
                 "git remote set-url origin https://github.com/mona/tool.git");
  auto lists = List(false);
  ASSERT_TRUE(lists.ok()) << lists.error();
  const std::string want = "Pull requests are checked out from origin, which is not octo/tool";
  for (const v1::ProjectPullRequest& item : lists->all_open().items()) {
    EXPECT_FALSE(item.can_create());
    EXPECT_EQ(item.blocked_reason(), want);  // wins over forks off
  }
  // What List shows as a reason on each row is an error for a lookup.
  auto lookup = Preview(7);
  ASSERT_FALSE(lookup.ok());
  EXPECT_EQ(rpc::Code(lookup.error()), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(Message(lookup.error()), want);
}

// Goes through the reasons a lookup is refused, in the number, in the pull request, in the host's
// access and in the project.
TEST_F(PullRequestsTest, LookupRefusals) {
  forge_->prs = {PR(5, "old", std::string(40, 'a'), false, forge::ChangeState::kClosed),
                 PR(6, "done", std::string(40, 'a'), false, forge::ChangeState::kMerged),
                 PR(8, "main", std::string(40, 'b'), /*fork=*/true)};
  // The first three rows test the range: 0 and 2147483648 lie just outside and are refused before
  // the forge is asked, while 2147483647 is the last valid number and gets as far as NOT_FOUND.
  // Number 8 is open and is refused only because the project does not allow forks.
  struct Case {
    uint64_t number;
    grpc::StatusCode code;
    std::string want;
  } cases[] = {
      {0, grpc::StatusCode::INVALID_ARGUMENT, "Pull request number 0 is out of range"},
      {2147483648u, grpc::StatusCode::INVALID_ARGUMENT, "Pull request number 2147483648 is out of range"},
      {2147483647u, grpc::StatusCode::NOT_FOUND, "Pull request #2147483647 was not found in octo/tool"},
      {5, grpc::StatusCode::FAILED_PRECONDITION, "Pull request #5 is closed"},
      {6, grpc::StatusCode::FAILED_PRECONDITION, "Pull request #6 is merged"},
      {8, grpc::StatusCode::FAILED_PRECONDITION, kForksOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    auto found = prs_->LookUp(ctx_, "p1", c.number, /*cached=*/false);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(rpc::Code(found.error()), c.code);
    EXPECT_EQ(Message(found.error()), c.want);
  }
  EXPECT_EQ(forge_->fetches, 4);  // the numbers in range
  // This is the fifth fetch, so the count of 5 further down shows that the request naming a branch
  // added none.
  auto created = Create(5);
  EXPECT_EQ(Message(created.error()), "Pull request #5 is closed");
  v1::CreateWorkspaceRequest with_branch;
  with_branch.set_project_id("p1");
  with_branch.set_pull_request(7);
  with_branch.set_branch("x");
  v1::CreateWorkspaceResponse unused;
  EXPECT_EQ(Message(workspaces_.HandleCreateWorkspace(Call{ctx_}, with_branch, &unused)),
            "A pull request brings its own branch, so it takes no branch, base or new branch");
  EXPECT_EQ(forge_->fetches, 5);  // refused before any request

  struct Access {
    v1::ForgeHostState state;
    std::string want;
  } access[] = {
      {v1::FORGE_HOST_STATE_NEEDS_APP, "Open Corvane to refresh: its tokens are in the Keychain"},
      {v1::FORGE_HOST_STATE_NOT_SET_UP, "No forge access is set up for github.com"},
  };
  for (const Access& a : access) {
    // The host's state is read on each call, so the change takes effect at once.
    host_state_ = a.state;
    EXPECT_EQ(Message(List(false).error()), a.want);
    // There is no pull request 7 in the fake, but access is checked before the number is looked
    // up, so the access message is the one returned.
    EXPECT_EQ(Message(CheckOut(7).error()), a.want);
  }
  host_state_ = v1::FORGE_HOST_STATE_OK;
  store::Project p = *t_.store().Projects().Project(ctx_, "p1");
  // ProjectRepo tests this flag before it looks at git or the hosts, so both List and the preview
  // stop there.
  p.PRPolling = false;
  ASSERT_FALSE(t_.store().Projects().UpdateProject(ctx_, p));
  EXPECT_EQ(Message(List(false).error()), kPullRequestsOff);
  EXPECT_EQ(Message(Preview(7).error()), kPullRequestsOff);
}

TEST_F(PullRequestsTest, CachedPreviewLookupAsksTheForgeNotAtAll) {
  const std::string head = Commit("feature", "f1");
  PushBranch("feature");
  forge_->prs = {PR(7, "feature", head)};
  // Fills the lists that the preview then answers from.
  ASSERT_TRUE(List(false).ok());
  auto preview = Preview(7);
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(forge_->fetches, 0);
  // Five characters cover "pr-7-", the part of the slug that comes from the number; the rest is
  // not fixed here.
  EXPECT_EQ(preview->slug().substr(0, 5), "pr-7-");
  EXPECT_EQ(preview->branch(), "feature");
  EXPECT_EQ(preview->pull_request_prompt(), "https://github.com/octo/tool/pull/7\nfeature \u2192 main\n\n");
}

// Makes a workspace from a branch of the repository itself and checks that it ends up on the pull
// request's commit with origin's branch as its upstream.
TEST_F(PullRequestsTest, WorkspaceFromASameRepositoryPullRequestTracksOrigin) {
  ServeOrigin();
  const std::string head = Commit("feature", "f1");
  PushBranch("feature");
  forge_->prs = {PR(7, "feature", head)};

  auto created = Create(7);
  ASSERT_TRUE(created.ok()) << created.error();
  const v1::Workspace& w = created->workspace();
  EXPECT_EQ(w.branch(), "feature");
  EXPECT_EQ(w.created_from_pull_request(), 7u);
  EXPECT_EQ(box_.Plain(w.path(), "git rev-parse HEAD"), head);
  EXPECT_EQ(box_.Plain(w.path(), "git rev-parse --abbrev-ref @{upstream}"), "origin/feature");
  EXPECT_FALSE(github_->GitRequests().empty());  // fetched over HTTPS
  EXPECT_EQ(forge_->fetches, 1);  // creation never trusts the cache

  // Now the preview names the workspace that holds the branch.
  auto preview = Preview(7);
  // The preview is meant to succeed here: a branch already in use is listed among its problems and
  // is not returned as an error.
  ASSERT_TRUE(preview.ok()) << preview.error();
  bool in_use = false;
  for (const v1::WorkspaceProblem& problem : preview->problems()) {
    if (problem.code() == "BRANCH_IN_USE" && problem.workspace_id() == w.id()) in_use = true;
  }
  EXPECT_TRUE(in_use) << preview->DebugString();
  auto lists = List(false);
  ASSERT_TRUE(lists.ok()) << lists.error();
  // The list links the row back to the new workspace, which carries the pull request's number.
  EXPECT_EQ(lists->all_open().items(0).workspace_id(), w.id());
}

TEST_F(PullRequestsTest, WorkspaceFromAForkMakesATiedLocalBranch) {
  ServeOrigin();
  store::Project p = *t_.store().Projects().Project(ctx_, "p1");
  // Forks are off for the project otherwise, and both the preview and the creation would be
  // refused.
  p.AllowForkPRs = true;
  ASSERT_FALSE(t_.store().Projects().UpdateProject(ctx_, p));
  // The commit is made on a branch called fork-work, though the pull request says main, and only
  // its pull ref is pushed. A workspace at this commit must therefore have come from
  // refs/pull/8/head and not from a branch of origin.
  const std::string head = Commit("fork-work", "x1");
  PushPull(8, head);
  forge_->prs = {PR(8, "main", head, /*fork=*/true)};

  auto preview = Preview(8);
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(preview->branch(), "mona/main");
  EXPECT_EQ(preview->branch_mode(), v1::BRANCH_MODE_PULL_REQUEST);
  EXPECT_EQ(preview->base_commit(), head);

  auto created = Create(8);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->workspace().branch(), "mona/main");
  // This setting ties the local branch to the pull request. MatchWorkspace compares the same value
  // when a fork's row has no workspace with its number.
  EXPECT_EQ(box_.Plain(repo_, "git config branch.mona/main.merge"), "refs/pull/8/head");
  EXPECT_EQ(box_.Plain(created->workspace().path(), "git rev-parse HEAD"), head);
  EXPECT_FALSE(github_->GitRequests().empty());
  auto lists = List(false);
  ASSERT_TRUE(lists.ok()) << lists.error();
  EXPECT_EQ(lists->all_open().items(0).workspace_id(), created->workspace().id());
}

TEST_F(PullRequestsTest, CheckOutSwitchesTheCheckoutUnlessItIsDirty) {
  ServeOrigin();
  const std::string head = Commit("feature", "f1");
  PushBranch("feature");
  forge_->prs = {PR(7, "feature", head)};

  // Changes a tracked file without staging it, which is enough to count as dirty.
  box_.Sh(repo_, "echo dirty >> a.txt");
  auto refused = CheckOut(7);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(rpc::Code(refused.error()), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(Message(refused.error()), "The checkout has uncommitted changes.");
  // The missing remote branch and the empty request log together show that the refusal came before
  // any contact with origin.
  EXPECT_EQ(box_.Plain(repo_, "git branch -r --list origin/feature"), "");  // nothing fetched
  EXPECT_TRUE(github_->GitRequests().empty());

  // Restores the file, so the same call now goes through.
  box_.Sh(repo_, "git checkout -q -- a.txt");
  auto done = CheckOut(7);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->from_branch(), "main");
  EXPECT_EQ(done->workspace().branch(), "feature");
  EXPECT_EQ(box_.Plain(repo_, "git rev-parse HEAD"), head);

  // An agent session in the checkout blocks it too.
  store::Session s = store::testing::NewSession("s1", "c1", "agent");
  // A live session blocks the checkout only when it has an agent kind.
  s.AgentKind = "claude";
  ASSERT_FALSE(t_.store().Sessions().CreateSession(ctx_, s));
  // The work tree is clean at this point. Were it dirty, that reason would be given instead, since
  // it is checked first.
  EXPECT_EQ(Message(CheckOut(7).error()), "An agent is running in the checkout.");
  EXPECT_EQ(List(false)->checkout_blocked(), "An agent is running in the checkout.");
}

// The git commands run since the last look, after "-C <dir>".
std::vector<std::string> Commands(const gitx::Sandbox& box) {
  std::vector<std::string> out;
  for (const gitx::Call& c : box.Calls()) {
    std::string line;
    // Starts at index 2 to skip "-C" and the folder, so the arguments -C, dir, remote, get-url
    // become "remote get-url".
    for (size_t i = 2; i < c.args.size(); i++) line += (i > 2 ? " " : "") + c.args[i];
    out.push_back(line);
  }
  return out;
}

// What a list answers, or its error; without the times of the forge's
// load, which a fresh daemon makes anew.
std::string Answer(errs::Result<v1::ListPullRequestsResponse> r) {
  if (!r.ok()) {
    auto status = rpc::FindStatus(r.error());
    // The prefix lets a refusal be compared as a string like a normal answer, so two instances
    // that fail alike count as equal.
    return "error: " + (status ? status->message : r.error().message());
  }
  r->clear_loaded_at();
  for (v1::PullRequestSegment* segment : {r->mutable_review_requested(), r->mutable_mine(), r->mutable_all_open()}) {
    // Each row carries the time of its load as well, so clearing loaded_at alone would not be
    // enough.
    for (v1::ProjectPullRequest& item : *segment->mutable_items()) item.mutable_change_request()->clear_fetched_at();
  }
  return r->DebugString();
}

// Compares an instance that has kept git's answers with one that has none, after each of a series
// of changes. A kept answer that should have been thrown away shows up as a difference between the
// two.
TEST_F(PullRequestsTest, AKeptListAnswersAsAFreshDaemonAfterEachChange) {
  store::Project p = *t_.store().Projects().Project(ctx_, "p1");
  p.AllowForkPRs = true;
  ASSERT_FALSE(t_.store().Projects().UpdateProject(ctx_, p));
  forge_->prs = {PR(7, "feature", std::string(40, 'a')), PR(8, "main", std::string(40, 'b'), /*fork=*/true)};
  // Gives prs_ its lists and its first kept answers, so that the steps below start from a warm
  // instance.
  ASSERT_TRUE(List(false).ok());

  struct Step {
    const char* what;
    std::string script;  // in the checkout
    bool wait = false;   // the work tree alone changed: shown after kCheckoutHold
  };
  // The steps build on each other, so their order matters. For example, the gh-resolved setting is
  // removed before upstream is, and the merge ref makes c1, whose stored branch is main, the
  // workspace of fork number 8.
  const Step steps[] = {
      {"nothing", "true"},
      {"a remote added", "git remote add upstream https://github.com/octo/tool.git"},
      {"origin's URL changed", "git remote set-url origin https://github.com/mona/tool.git"},
      {"gh-resolved set", "git config remote.origin.gh-resolved base"},
      {"pushDefault set to no remote", "git config remote.pushDefault nowhere"},
      {"pushDefault set", "git config remote.pushDefault upstream"},
      {"gh-resolved unset", "git config --unset remote.origin.gh-resolved"},
      {"a remote removed", "git remote remove upstream"},  // and pushDefault with it
      {"origin's URL back", std::string("git remote set-url origin ") + kOriginURL},
      {"a merge ref set", "git config branch.main.merge refs/pull/8/head"},
      {"the checkout dirtied by git add", "echo x > new.txt && git add new.txt"},
      {"the checkout cleaned", "git reset -q --hard"},
      {"a branch switched", "git checkout -q -b other"},
      {"a file edited without git add", "echo more >> a.txt", /*wait=*/true},
      {"a commit", "git commit -qam more"},
      {"an untracked file", "echo y > untracked.txt", /*wait=*/true},
      {"the branch switched back", "rm untracked.txt && git checkout -q main"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    box_.Sh(repo_, step.script);
    // An edit that leaves the index and the configuration alone may stay unseen until the hold has
    // passed, so the clock is moved on before comparing.
    if (step.wait) now_ = now_.Add(kCheckoutHold);
    // Starts with nothing kept and must ask git for everything. It uses the same store, forge and
    // clock, so the two can differ only through what prs_ kept.
    PullRequests fresh(Config());
    const std::string kept = Answer(prs_->List(ctx_, "p1", false));
    EXPECT_EQ(kept, Answer(fresh.List(ctx_, "p1", false)));
    EXPECT_EQ(kept, Answer(prs_->List(ctx_, "p1", false)));  // and again from what it kept
  }
}

// Counts the git commands behind each list, to show that a kept answer saves the run and that a
// change repeats only the commands it affects.
TEST_F(PullRequestsTest, ARepeatedListRunsGitOnlyForWhatChanged) {
  forge_->prs = {PR(7, "feature", std::string(40, 'a'))};
  PullRequestsConfig config = Config();
  // Commands reads the log of this git, which the fixture's plain one does not go through.
  config.Git = [this] { return box_.git(); };  // logged
  // A separate instance, so nothing is kept from before and the first list runs the full set.
  PullRequests logged(config);
  auto list = [&] {
    auto r = logged.List(ctx_, "p1", false);
    EXPECT_TRUE(r.ok()) << r.error();
    // Returns the checkout's reason, which shows whether a kept or a new status answered.
    return r.ok() ? r->checkout_blocked() : "";
  };
  // The first list: the resolution, the origin check, the checkout.
  list();
  // The first four commands resolve the repository, the next two read the remotes again for
  // OriginBlocked, and the last is the checkout's status.
  const std::vector<std::string> first = {
      "remote",
      "remote get-url -- origin",
      "config --get --end-of-options remote.origin.gh-resolved",
      "config --get --end-of-options remote.pushDefault",
      "remote",
      "remote get-url -- origin",
      "--no-optional-locks status --porcelain --ignore-submodules=none --untracked-files=normal",
  };
  EXPECT_EQ(Commands(box_), first);
  list();
  // With nothing changed, the second list runs no git at all.
  EXPECT_EQ(Commands(box_), std::vector<std::string>{});

  // Staged: the index changed, the configuration did not.
  const std::vector<std::string> status = {
      "--no-optional-locks status --porcelain --ignore-submodules=none --untracked-files=normal"};
  // Staging writes the index but not the configuration, so the status is asked again while the
  // remotes are still answered from what was kept.
  box_.Sh(repo_, "echo x > new.txt && git add new.txt");
  EXPECT_EQ(list(), "The checkout has uncommitted changes.");
  EXPECT_EQ(Commands(box_), status);

  // The work tree alone: kept until the hold has passed.
  box_.Sh(repo_, "git reset -q && rm new.txt");
  EXPECT_EQ(list(), "");  // the index changed
  EXPECT_EQ(Commands(box_), status);
  box_.Sh(repo_, "echo more >> a.txt");
  // The result is not checked, because the kept answer still says clean although the file was
  // edited. What counts is that no command ran.
  list();
  EXPECT_EQ(Commands(box_), std::vector<std::string>{});
  // Once the hold is over the status is asked again and the edit is seen.
  now_ = now_.Add(kCheckoutHold);
  EXPECT_EQ(list(), "The checkout has uncommitted changes.");
  EXPECT_EQ(Commands(box_), status);

  // The configuration: everything is asked again, once.
  box_.Sh(repo_, "git checkout -q -- a.txt && git config remote.origin.gh-resolved base");
  // Cleans the work tree and changes the configuration in one go. The configuration change makes
  // the full set of commands run once more, even though the remotes are the same.
  EXPECT_EQ(list(), "");
  EXPECT_EQ(Commands(box_), first);
  list();
  EXPECT_EQ(Commands(box_), std::vector<std::string>{});

  // A configuration that includes others cannot be read as files: git
  // answers every time.
  box_.Sh(repo_, "git config include.path extra.cfg");
  list();
  // Compare with the earlier repeats, which ran nothing: here both lists run the full set.
  EXPECT_EQ(Commands(box_), first);
  list();
  EXPECT_EQ(Commands(box_), first);
}

// Covers the two choices in ReviewPrompt: which address is used, and whether the branch line is
// written. The pair with 100 and 101 letters marks the longest name that is still shown.
TEST(ReviewPromptTest, Texts) {
  const forge::Repo repo{"github.com", "octo", "tool"};
  struct Case {
    std::string name, url, head, want;
  } cases[] = {
      {"plain", "https://github.com/octo/tool/pull/3", "fix", "https://github.com/octo/tool/pull/3\nfix \u2192 main\n\n"},
      {"forge's case kept", "https://GitHub.com/Octo/tool/pull/3", "fix",
       "https://GitHub.com/Octo/tool/pull/3\nfix \u2192 main\n\n"},
      {"other url rebuilt", "https://evil.example/pull/3", "fix",
       "https://github.com/octo/tool/pull/3\nfix \u2192 main\n\n"},
      {"blank in branch", "", "my fix", "https://github.com/octo/tool/pull/3\n\n"},
      {"long branch", "", std::string(101, 'b'), "https://github.com/octo/tool/pull/3\n\n"},
      {"longest branch", "", std::string(100, 'b'),
       "https://github.com/octo/tool/pull/3\n" + std::string(100, 'b') + " \u2192 main\n\n"},
      {"every allowed sign", "", "Az09._/-", "https://github.com/octo/tool/pull/3\nAz09._/- \u2192 main\n\n"},
      {"no branch", "", "", "https://github.com/octo/tool/pull/3\n\n"},
      {"letter beyond ASCII", "", "fix-\u00e9", "https://github.com/octo/tool/pull/3\n\n"},
      {"line feed", "", "fix\nmain", "https://github.com/octo/tool/pull/3\n\n"},
      {"other sign", "", "fix+1", "https://github.com/octo/tool/pull/3\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Not a fork, so the prompt takes the head from the pull request itself, and the local name
    // passed below has no effect. The base is main in each case, which leaves the head to decide
    // about the branch line.
    forge::ChangeRequest cr = PR(3, c.head, "");
    // Replaces the address PR built. The cases that leave it empty get the one made from the
    // repository and the number.
    cr.url = c.url;
    EXPECT_EQ(ReviewPrompt(repo, cr, c.head), c.want);
  }
}

}  // namespace
}  // namespace corvane::daemon
