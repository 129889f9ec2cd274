// orvik ws and orvik project config | approve against the daemon's real
// services and session supervisor on a real socket, in a temporary HOME,
// on repositories with a bare origin that the tests make.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal/cli/test_call_deadlines.h"
#include "core/internal/cli/json.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/root.h"
#include "core/internal/cli/test_command.h"
#include "core/internal/daemon/forge_service.h"
#include "core/internal/daemon/project_service.h"
#include "core/internal/daemon/pull_requests.h"
#include "core/internal/daemon/session_service.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/daemon/workspace_service.h"
#include "core/internal/github/fake_github.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "core/internal/workspace/names.h"

namespace corvane::cli {
namespace {

using testsupport::Git;
using testsupport::WriteFile;

// The forge: pull request 7 from branch feature, by "me".
class OnePullRequest : public forge::Forge {
 public:
  static forge::ChangeRequest Seven() {
    forge::ChangeRequest cr;
    cr.number = 7;
    cr.url = "https://github.com/octo/tool/pull/7";
    cr.title = "Fix login";
    cr.base_branch = "main";
    cr.head_branch = "feature";
    cr.head_owner = "octo";
    cr.author = "me";
    cr.ci.state = forge::CIState::kPassing;
    cr.review = forge::ReviewState::kApproved;
    return cr;
  }
  errs::Result<forge::Result> Fetch(const ctx::Context&, const forge::Query& q) override {
    forge::Result r;
    r.default_branch = "main";
    for (int64_t n : q.numbers) {
      if (n == 7) r.by_number[7] = Seven();
    }
    return r;
  }
  errs::Result<forge::OpenLists> ListOpen(const ctx::Context&, const forge::Repo&, const std::string&) override {
    forge::OpenLists lists;
    lists.default_branch = "main";
    lists.all.items = {Seven()};
    lists.all.total = 4;
    lists.mine = lists.all;
    return lists;
  }
  errs::Result<std::optional<forge::Stack>> Stacks(const ctx::Context&, const forge::Repo&, int64_t) override {
    return std::optional<forge::Stack>{};
  }
};

// The digest sha256sum prints for path.
std::string Sha256sum(const std::string& path) {
  proc::Command cmd;
  cmd.args = {"sha256sum", path};
  return testsupport::RunProgram(cmd).out.substr(0, 64);
}

constexpr char kConfig[] = "[agents.fake]\ncommand = [\"sh\", \"-c\", \"sleep 600\"]\n";

class WorkspaceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("ORVIK_CHANNEL", "dev", 1);
    unsetenv("ORVIK_WORKSPACE");
    auto p = paths::Default();
    ASSERT_TRUE(p.ok()) << p.error();
    ASSERT_FALSE(p->Ensure());

    session::supervisor::Config c;
    c.Paths.Run = dir_.Mkdir("run");
    c.Paths.Attachments = dir_ / "attachments";
    c.Store = &t_.store();
    c.Bus = &t_.bus();
    c.Workspaces = t_.s.workspaces;
    c.Notifications = &t_.notifications();
    c.User = t_.s.user;
    c.SessionBin = ORVIK_SESSION_BIN;
    c.SessionEnv = [](const ctx::Context&, const std::string&, const store::Workspace&) {
      return errs::Result<shellenv::Env>(shellenv::Env{"PATH=/usr/bin:/bin", "TERM=xterm-256color"});
    };
    auto sup = session::supervisor::Supervisor::New(std::move(c));
    ASSERT_TRUE(sup.ok()) << sup.error();
    sup_ = std::move(*sup);
    t_.s.UseSessions(sup_.get());

    auto l = unixsock::Listen(p->DaemonSocket());
    ASSERT_TRUE(l.ok()) << l.error();
    server_.RegisterService(&system_);
    server_.RegisterService(&projects_);
    server_.RegisterService(&workspaces_);
    server_.RegisterService(&sessions_);
    server_.RegisterService(&forges_);
    prs_.emplace(daemon::PullRequestsConfig{
        .Store = &t_.store(),
        .Git = [] {
          return gitx::Git{shellenv::Env{"PATH=/usr/bin:/bin", "HOME=/nonexistent", "GIT_CONFIG_NOSYSTEM=1"}};
        },
        .Hosts = [this] {
          v1::ForgeHost h;
          h.set_host(host_);
          h.set_kind(v1::FORGE_KIND_GITHUB);
          h.set_state(v1::FORGE_HOST_STATE_OK);
          return std::vector<v1::ForgeHost>{h};
        },
        .ForgeFor = [this](const ctx::Context&, const forge::Repo&)
            -> errs::Result<std::shared_ptr<forge::Forge>> { return forge_; },
        .Viewer = [](const ctx::Context&, forge::Forge&) -> errs::Result<std::string> { return std::string("me"); },
    });
    t_.s.pull_requests = &*prs_;
    server_.AddInterceptor(deadlines_.Interceptor());
    ASSERT_FALSE(server_.Start(unixsock::PeerListener(std::move(*l), log::Logger())));

    testsupport::InitRepo(dir_ / "seed");
    Git(dir_.path(), {"clone", "-q", "--bare", dir_ / "seed", dir_ / "origin.git"});
    Git(dir_.path(), {"clone", "-q", dir_ / "origin.git", dir_ / "repo"});
    repo_ = dir_ / "repo";
    Ran added = Run({"project", "add", repo_});
    ASSERT_EQ(added.status, 0) << added.err;
  }

  void TearDown() override {
    // A command waits for the daemon however long its work takes: none of
    // its calls has a deadline.
    EXPECT_EQ(deadlines_.WithDeadline(), std::vector<std::string>{});
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    if (github_ && ssl_ca_) {
      setenv("GIT_SSL_CAINFO", ssl_ca_->c_str(), 1);
    } else if (github_) {
      unsetenv("GIT_SSL_CAINFO");
    }
    server_.Stop(std::chrono::seconds(0));
    auto all = sup_->List(ctx::Background(), "", true);
    if (all.ok()) {
      for (const v1::Session& s : *all) (void)sup_->Kill(ctx::Background(), s.id(), true, true);
    }
    t_.s.UseSessions(nullptr);
    sup_->Shutdown();
  }

  Ran Run(const std::vector<std::string>& args, const std::string& input = "") {
    int fds[2] = {-1, -1};
    if (!input.empty()) {
      EXPECT_EQ(pipe(fds), 0);
      EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
      close(fds[1]);
    }
    Ran r = RunCommand(args, fds[0] >= 0 ? fds[0] : STDIN_FILENO);
    if (fds[0] >= 0) close(fds[0]);
    return r;
  }

  // Serves origin from a fake GitHub over HTTPS, whose host becomes the
  // forge host, with pull request 7's branch feature pushed by a
  // contributor. The daemon's git trusts the fake's CA.
  void ServeOriginWithFeature() {
    github_.emplace(dir_.Mkdir("github"), nullptr);
    std::filesystem::create_directories(dir_ / "served/octo");
    std::filesystem::create_directory_symlink(dir_ / "origin.git", dir_ / "served/octo/tool.git");
    github_->ServeRepositories(dir_ / "served");
    host_ = "127.0.0.1:" + std::to_string(github_->port());
    Git(repo_, {"remote", "set-url", "origin", github_->url() + "/octo/tool.git"});
    // The daemon's git runs with this process's environment; the variable
    // wins over any http.sslCAInfo.
    if (const char* ca = getenv("GIT_SSL_CAINFO")) ssl_ca_ = ca;
    setenv("GIT_SSL_CAINFO", github_->ca_file().c_str(), 1);
    Git(dir_.path(), {"clone", "-q", dir_ / "origin.git", dir_ / "contrib"});
    WriteFile(dir_ / "contrib/f.txt", "f\n");
    Git(dir_ / "contrib", {"checkout", "-q", "-b", "feature"});
    Git(dir_ / "contrib", {"add", "f.txt"});
    Git(dir_ / "contrib", {"commit", "-qm", "f"});
    Git(dir_ / "contrib", {"push", "-q", "origin", "feature"});
  }

  store::Project Project() {
    auto rows = t_.store().Projects().Projects(ctx::Background());
    EXPECT_TRUE(rows.ok() && !rows->empty());
    return (*rows)[0];
  }
  std::vector<store::Workspace> Workspaces() {
    auto rows = t_.store().Workspaces().Workspaces(ctx::Background(), Project().ID);
    EXPECT_TRUE(rows.ok());
    return *rows;
  }
  store::Workspace Named(const std::string& name) {
    for (const store::Workspace& w : Workspaces()) {
      if (w.Name == name) return w;
    }
    ADD_FAILURE() << "no workspace " << name;
    return {};
  }

  const std::string cwd_ = CurrentDir();
  testsupport::TempDir home_;
  testsupport::TempDir dir_;
  std::string repo_;
  daemon::TestServer t_{kConfig};
  std::unique_ptr<session::supervisor::Supervisor> sup_;
  daemon::SystemService system_{t_.s};
  daemon::ProjectService projects_{t_.s};
  daemon::WorkspaceService workspaces_{t_.s};
  daemon::SessionService sessions_{t_.s};
  daemon::ForgeService forges_{t_.s};
  std::shared_ptr<OnePullRequest> forge_ = std::make_shared<OnePullRequest>();
  std::optional<github::FakeGitHub> github_;
  std::string host_ = "github.com";
  std::optional<std::string> ssl_ca_;  // GIT_SSL_CAINFO before the fake's
  std::optional<daemon::PullRequests> prs_;
  testing::CallDeadlines deadlines_;
  rpc::Server server_{log::Logger()};
};

TEST_F(WorkspaceCommandTest, NewDrawsAFreeNameAroundFoldersAndBranches) {
  // Every adjective-animal name is taken: half by a folder at the
  // worktree's place, half by an orvik/<name> branch.
  std::set<std::string> names;
  for (int i = 0; i < 200000 && names.size() < 4096; ++i) names.insert(workspace::RandomSlug(nullptr));
  ASSERT_EQ(names.size(), 4096u);
  const std::string commit = Git(repo_, {"rev-parse", "HEAD"}).substr(0, 40);
  const std::string root = Project().WorktreeRoot + "/repo/";
  std::string refs;
  bool folder = true;
  for (const std::string& n : names) {
    if (folder) {
      std::filesystem::create_directories(root + n);
    } else {
      refs += "create refs/heads/orvik/" + n + " " + commit + "\n";
    }
    folder = !folder;
  }
  proc::Command update;
  update.args = {"git", "-C", repo_, "update-ref", "--stdin"};
  update.env = testsupport::GitEnv();
  update.input = refs;
  ASSERT_EQ(testsupport::RunProgram(update).exit_code, 0);
  ASSERT_EQ(chdir(repo_.c_str()), 0);

  Ran r = Run({"ws", "new"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.err, "");
  std::vector<store::Workspace> rows = Workspaces();
  ASSERT_EQ(rows.size(), 2u);
  const store::Workspace& w = rows[1];
  EXPECT_TRUE(std::regex_match(w.Name, std::regex("[a-z]+-[a-z]+-2"))) << w.Name;
  EXPECT_EQ(names.count(w.Name), 0u);
  EXPECT_EQ(r.out, w.Path + "\n");
  EXPECT_EQ(w.Status, "ready");
  EXPECT_EQ(w.Branch, "orvik/" + w.Name);

  Ran ls = Run({"ws", "ls"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  std::regex row(w.ID + " +repo +" + w.Name + " +worktree +orvik/" + w.Name + " +ready +- +- +- +" + w.Path + "\n");
  EXPECT_TRUE(std::regex_search(ls.out, row)) << ls.out;
  EXPECT_EQ(ls.out.substr(0, ls.out.find('\n')).find("ID"), 0u);
}

TEST_F(WorkspaceCommandTest, NewWithRun) {
  Ran r = Run({"ws", "new", "fix-1", "--project", "repo", "--run", "--agent", "fake"});
  ASSERT_EQ(r.status, 0) << r.err;
  store::Workspace w = Named("fix-1");
  auto sessions = t_.store().Sessions().Sessions(ctx::Background(), {});
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(r.out, w.Path + "\nsession " + (*sessions)[0].ID + "\n");

  Ran j = Run({"ws", "new", "fix-2", "--project", "repo", "--run", "--agent", "fake", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto value = ParseJson(j.out);
  ASSERT_TRUE(value.ok()) << value.error() << j.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : value->members()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"base", "baseCommit", "fetchError", "session", "sessionError",
                                            "sessionId", "setupOutput", "workspace"}));
  EXPECT_EQ(value->Find("session")->Find("id")->text(), value->Find("sessionId")->text());
  EXPECT_EQ(value->Find("workspace")->Find("name")->text(), "fix-2");
  EXPECT_EQ(value->Find("base")->text(), "origin/main");

  Ran bad = Run({"ws", "new", "fix-3", "--project", "repo", "--run", "--agent", "nobody"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, Named("fix-3").Path + "\n");
  EXPECT_EQ(bad.err,
            "orvik: workspace fix-3 created, but starting the session failed: session: invalid request: unknown "
            "agent \"nobody\"; start one with orvik run --ws repo/fix-3\n");
}

TEST_F(WorkspaceCommandTest, FailedSetupThenSetupAgain) {
  WriteFile(dir_ / "setup.sh", "echo building; echo 'https://bob:secret@example.com/x' >&2; exit 3\n");
  Ran cfg = Run({"project", "config", "repo", "--setup-file", dir_ / "setup.sh"});
  ASSERT_EQ(cfg.status, 0) << cfg.err;
  EXPECT_EQ(cfg.out, "");

  Ran r = Run({"ws", "new", "s1", "--project", "repo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  store::Workspace w = Named("s1");
  EXPECT_EQ(w.Status, "failed");
  EXPECT_EQ(r.err, "building\nhttps://***@example.com/x\norvik: setup failed in workspace s1; fix the script and run "
                   "orvik ws setup " + w.ID + "\n");

  WriteFile(dir_ / "setup.sh", "echo fixed\n");
  ASSERT_EQ(Run({"project", "config", "repo", "--setup-file", dir_ / "setup.sh"}).status, 0);
  Ran again = Run({"ws", "setup", "repo/s1"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, w.Path + "\n");
  EXPECT_EQ(Named("s1").Status, "ready");
}

// The teardown may run for a minute: the command waits it out, with no
// deadline on its call, and reports the removal.
TEST_F(WorkspaceCommandTest, RemoveWaitsOutTheTeardown) {
  WriteFile(dir_ / "teardown.sh", "echo torn > '" + dir_ / "torn-down" + "'\n");
  ASSERT_EQ(Run({"project", "config", "repo", "--teardown-file", dir_ / "teardown.sh"}).status, 0);
  Ran made = Run({"ws", "new", "t1", "--project", "repo"});
  ASSERT_EQ(made.status, 0) << made.err;
  const store::Workspace w = Named("t1");

  Ran r = Run({"ws", "rm", "repo/t1", "-y"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed workspace repo/t1\n");
  EXPECT_EQ(testsupport::ReadFile(dir_ / "torn-down"), "torn\n");
  EXPECT_FALSE(std::filesystem::exists(w.Path));
  const std::vector<std::string> calls = deadlines_.Methods();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "/corvane.v1.WorkspaceService/RemoveWorkspace"), calls.end());
}

TEST_F(WorkspaceCommandTest, NewRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--pr", "12", "--checkout"}, "--pr creates a worktree, so it cannot be used with --checkout"},
      {{"--pr", "12", "--agent", "codex"}, "--prompt is required with --pr and --run or --agent"},
      {{"--agent", "codex"}, "--agent, --prompt, --prompt-file and --attach need --run"},
      {{"--run", "--checkout", "fix-1"},
       "--checkout creates no workspace, so it takes no slug, --base, --branch or --fetch"},
      {{"--checkout"}, "--checkout needs --run: it starts a session in the project's checkout"},
      {{"Bad Slug", "--project", "repo"},
       "workspace: invalid request: slug \"Bad Slug\" must match ^[a-z0-9]([a-z0-9-]{0,62}[a-z0-9])?$"},
      {{"x", "--project", "repo", "--pr", "3"}, "This project's remote is not on a supported forge"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ws", "new"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvik: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Workspaces().size(), 1u);
  EXPECT_EQ(Git(repo_, {"branch", "--list", "orvik/*"}), "");
}

// The prompt and attachment checks are the run command's own: refused
// before the daemon is asked for anything, nothing created.
TEST_F(WorkspaceCommandTest, NewChecksPromptAndAttachmentsFirst) {
  const std::string big = dir_ / "big.txt";
  WriteFile(big, std::string((64 << 10) + 1, 'x'));
  const std::string heic = dir_ / "photo.HEIC";
  WriteFile(heic, "heic");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 21; ++i) many.insert(many.end(), {"--attach", dir_ / "none"});
  const std::vector<Case> cases = {
      {{"--prompt-file", big}, "prompt file " + big + " is larger than 64 KiB"},
      {many, "at most 20 attachments"},
      {{"--attach", heic}, heic + ": convert it to PNG first"},
      {{"--attach", dir_ / "none.png"}, "attach " + (dir_ / "none.png") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ws", "new", "p1", "--project", "repo", "--run", "--agent", "fake"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvik: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Workspaces().size(), 1u);
  EXPECT_EQ(Git(repo_, {"branch", "--list", "orvik/*"}), "");
}

// A file in a temporary folder is uploaded before the workspace exists, so
// the session keeps its own copy; the original stays where it was.
TEST_F(WorkspaceCommandTest, NewStagesATemporaryAttachment) {
  const std::string shot = dir_ / "shot.png";
  WriteFile(shot, "png bytes");
  const std::string prompt = dir_ / "prompt.txt";
  WriteFile(prompt, "look at this");
  Ran r = Run({"ws", "new", "a1", "--project", "repo", "--run", "--agent", "fake", "--prompt-file", prompt,
               "--attach", shot});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sessions = t_.store().Sessions().Sessions(ctx::Background(), {});
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 1u);
  std::vector<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "attachments/" + (*sessions)[0].ID)) {
    copies.push_back(e.path().string());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].ends_with(".png")) << copies[0];
  EXPECT_EQ(testsupport::ReadFile(copies[0]), "png bytes");
  EXPECT_EQ(testsupport::ReadFile(shot), "png bytes");
}

TEST_F(WorkspaceCommandTest, PullRequestRefusalsBeforeTheDaemon) {
  for (const std::string arg : {"0", "+3", "3.5", "12x", ""}) {
    Ran r = Run({"pr", "checkout", arg});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvik: pull request number \"" + arg + "\": want a positive number\n");
  }
  Ran both = Run({"pr", "refresh", "--project", "repo", "fix-1"});
  EXPECT_EQ(both.err, "orvik: give a workspace or --project, not both\n");
  EXPECT_NE(Run({"pr", "ls", "--mine", "--all"}).status, 0);
  Ran off = Run({"pr", "ls", "--project", "repo"});
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(off.err, "orvik: This project's remote is not on a supported forge\n");
  auto projects = t_.store().Projects().Projects(ctx::Background());
  ASSERT_TRUE(projects.ok() && projects->size() == 1u);
  Ran off_by_id = Run({"pr", "ls", "--project", (*projects)[0].ID});
  EXPECT_EQ(off_by_id.status, 1);
  EXPECT_EQ(off_by_id.err, off.err);
}

// A --project that has the form of an id is asked for together with the
// lists; the lookup still decides which project is listed, and its
// refusals come before the list's.
TEST_F(WorkspaceCommandTest, PullRequestListByIdAndByName) {
  ServeOriginWithFeature();
  Ran by_name = Run({"pr", "ls", "--project", "repo", "--all"});
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  auto projects = t_.store().Projects().Projects(ctx::Background());
  ASSERT_TRUE(projects.ok() && projects->size() == 1u);
  store::Project p = (*projects)[0];
  p.Name = "bbbbbbbbbbbb";  // the form of an id, but no project's
  ASSERT_FALSE(t_.store().Projects().UpdateProject(ctx::Background(), p));
  struct Case {
    std::string ref;
    int status;
    std::string out, err;
  } cases[] = {
      {p.ID, 0, by_name.out, ""},
      {"bbbbbbbbbbbb", 0, by_name.out, ""},
      {"cccccccccccc", 1, "", "orvik: no project \"cccccccccccc\"\n"},
      {"repo", 1, "", "orvik: no project \"repo\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    Ran r = Run({"pr", "ls", "--project", c.ref, "--all"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(WorkspaceCommandTest, PullRequestListAndWorkspace) {
  ServeOriginWithFeature();

  Ran ls = Run({"pr", "ls", "--project", "repo", "--all"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  EXPECT_NE(ls.out.find("Fix login"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("✓"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("approved"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("1 of 4 · loaded just now\n"), std::string::npos) << ls.out;
  Ran review = Run({"pr", "ls", "--project", "repo", "--review"});
  EXPECT_EQ(review.out.substr(review.out.find('\n') + 1), "0 of 0 · loaded just now\n");
  Ran json = Run({"pr", "ls", "--project", "repo", "--mine", "--json"});
  EXPECT_NE(json.out.find("\"allOpen\""), std::string::npos) << json.out;

  Ran made = Run({"ws", "new", "--pr", "7", "--project", "repo"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<store::Workspace> rows = Workspaces();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Branch, "feature");
  EXPECT_EQ(rows[1].PRNumber, 7);
  Ran again = Run({"ws", "new", "--pr", "7", "--project", "repo"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "already in workspace " + rows[1].Name + "\n");
  EXPECT_EQ(Workspaces().size(), 2u);

  WriteFile(repo_ + "/README", "changed\n");
  Ran dirty = Run({"pr", "checkout", "7", "--project", "repo"});
  EXPECT_EQ(dirty.status, 1);
  EXPECT_EQ(dirty.err, "orvik: The checkout has uncommitted changes.\n");
}

TEST_F(WorkspaceCommandTest, PullRequestCheckoutSwitchesTheCheckout) {
  ServeOriginWithFeature();
  Ran switched = Run({"pr", "checkout", "7", "--project", "repo"});
  ASSERT_EQ(switched.status, 0) << switched.err;
  EXPECT_EQ(switched.out, "Switched repo from main to feature\n");
  EXPECT_EQ(Git(repo_, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature\n");
  EXPECT_EQ(Git(repo_, {"rev-parse", "HEAD"}), Git(dir_ / "contrib", {"rev-parse", "HEAD"}));
  EXPECT_FALSE(github_->GitRequests().empty());

  Ran again = Run({"pr", "checkout", "7", "--project", "repo", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("\"fromBranch\": \"feature\""), std::string::npos) << again.out;
}

TEST_F(WorkspaceCommandTest, PinArchiveRename) {
  ASSERT_EQ(Run({"ws", "new", "w1", "--project", "repo"}).status, 0);
  const std::string id = Named("w1").ID;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{{{"pin", "repo/w1"}, "Pinned workspace w1\n"},
                                         {{"unpin", id}, "Unpinned workspace w1\n"},
                                         {{"rename", id, "Login fix"}, "Renamed workspace w1\n"},
                                         {{"archive", id}, "Archived workspace w1\n"}}) {
    std::vector<std::string> args = {"ws"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(Named("w1").Title, "Login fix");
  EXPECT_EQ(Run({"ws", "ls"}).out.find("w1"), std::string::npos);
  EXPECT_EQ(Run({"ws", "ls", "--json"}).out.find("w1"), std::string::npos);
  EXPECT_NE(Run({"ws", "ls", "-a"}).out.find("Login fix"), std::string::npos);
  EXPECT_EQ(Run({"ws", "unarchive", id}).out, "Unarchived workspace w1\n");
  EXPECT_EQ(Run({"ws", "rename", id, ""}).out, "Renamed workspace w1\n");
  EXPECT_EQ(Named("w1").Title, "");
}

TEST_F(WorkspaceCommandTest, ProjectConfigSendsOnlyTheFlagsGiven) {
  ASSERT_EQ(Run({"project", "config", "repo", "--copy-file", ".env", "--copy-file", "config/local.toml"}).status, 0);
  WriteFile(dir_ / "setup.sh", "make\n");
  ASSERT_EQ(Run({"project", "config", "repo", "--setup-file", dir_ / "setup.sh"}).status, 0);
  const std::string before = Project().Settings;
  Ran agent = Run({"project", "config", "repo", "--agent", "codex"});
  ASSERT_EQ(agent.status, 0) << agent.err;
  EXPECT_EQ(Project().Settings, R"({"copy_files":[".env","config/local.toml"],"setup":"make\n","agent":"codex"})");
  EXPECT_NE(before, Project().Settings);

  Ran show = Run({"project", "config", "repo"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out, "name:  repo\npath:  " + repo_ +
                          "\ngit:  true\nbase branch:  main\nworkspace default:  worktree\nconfig source:  local\n"
                          "copy files:  .env, config/local.toml\nagent:  codex\nquick create:  no\n"
                          "fork pull requests:  no\nfinished reviews:  remove\nsetup:\n  make\nteardown:\n");

  std::string big(1048577, 'x');
  WriteFile(dir_ / "big.sh", big);
  WriteFile(dir_ / "max.sh", big.substr(1));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"--workspace-default", "Worktree"}, "--workspace-default \"Worktree\": want checkout or worktree"},
           {{"--config-source", "git"}, "--config-source \"git\": want local or repo"},
           {{"--finished-reviews", "keep"}, "--finished-reviews \"keep\": want remove or archive"},
           {{"--setup-file", dir_ / "big.sh"}, "--setup-file: " + dir_ / "big.sh" + " is larger than 1048576 bytes"},
       }) {
    std::vector<std::string> args = {"project", "config", "nosuch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvik: " + c.err + "\n");
  }
  EXPECT_EQ(Run({"project", "config", "repo", "--setup-file", dir_ / "max.sh"}).status, 0);
  ASSERT_EQ(Run({"project", "config", "repo", "--setup-file", ""}).status, 0);
  EXPECT_EQ(Project().Settings, R"({"copy_files":[".env","config/local.toml"],"agent":"codex"})");
}

TEST_F(WorkspaceCommandTest, ProjectApproveChecksDigests) {
  WriteFile(repo_ + "/.orvik/setup.sh", "echo setup\nexit 0\n\n");
  ASSERT_EQ(Run({"project", "config", "repo", "--config-source", "repo"}).status, 0);
  Ran local = Run({"project", "config", "repo", "--agent", "codex"});
  EXPECT_EQ(local.err,
            "orvik: this project reads its settings from the repository; pass --config-source local to use local "
            "settings\n");

  auto sum = Sha256sum(repo_ + "/.orvik/setup.sh");
  const std::string digest = sum;
  Ran declined = Run({"project", "approve", "repo"}, "n\n");
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.out, "setup .orvik/setup.sh  sha256 " + digest + "\n  echo setup\n  exit 0\n\nteardown: none\n\n");

  WriteFile(repo_ + "/.orvik/setup.sh", "echo changed\n");
  Ran changed = Run({"project", "approve", "repo", "--yes"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  sum = Sha256sum(repo_ + "/.orvik/setup.sh");
  EXPECT_EQ(changed.out, "setup .orvik/setup.sh  sha256 " + sum +
                             "\n  echo changed\n\nteardown: none\n\nApproved scripts of repo\n");
  EXPECT_EQ(Run({"project", "approve", "repo"}).out, "Scripts of repo are already approved\n");
}

}  // namespace
}  // namespace corvane::cli
