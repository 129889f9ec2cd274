// The manager's project operations on a real store, a real bus and
// repositories made with git in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/test_world.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/project.pb.h"

namespace corvane::workspace {
namespace {

using testsupport::Git;
using testsupport::InitRepo;
using testsupport::WriteFile;

// Each test gets its own store, bus and manager in a fresh temporary folder, and sees the
// published events through one subscription. The manager holds pointers to the store, the bus and
// the stop recorder, so it is declared after them and destroyed first; the folder is declared
// first and goes last.
class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = store::Store::Open(ctx_, dir_ / "corvane.db");
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    bus_.emplace(nullptr, events::kRingSize);
    // Subscribed before the manager exists, so the events of a test's very first operation are
    // seen too.
    auto sub = bus_->Subscribe(ctx_, bus_->Epoch(), 0, nullptr);
    ASSERT_TRUE(sub.ok()) << sub.error();
    sub_ = *sub;
    config::User user;
    user.WorktreeRoot = dir_ / "worktrees";
    manager_.emplace(Config{.Store = &*store_,
                            .Bus = &*bus_,
                            .User = user,
                            .Env = [] { return testsupport::GitEnv(); },
                            .Sessions = &stopper_,
                            .Log = log::Logger()});
  }

  // The kinds of the events published so far, in order.
  std::vector<std::string> Kinds() {
    // Reading takes the events off the subscription, so each call returns only what came since the
    // last one. Tests also call it without using the result, to discard the events of their
    // preparation.
    std::vector<std::string> out;
    while (auto ev = sub_->TryNext()) {
      switch (ev->payload_case()) {
        case v1::Event::kProjectChanged:
          out.push_back("project_changed " + ev->project_changed().name());
          break;
        case v1::Event::kProjectRemoved:
          out.push_back("project_removed");
          break;
        case v1::Event::kWorkspaceChanged:
          out.push_back("workspace_changed " + ev->workspace_changed().name());
          break;
        case v1::Event::kWorkspaceRemoved:
          out.push_back("workspace_removed");
          break;
        default:
          out.push_back("other");
      }
    }
    return out;
  }

  // EXPECT is used because ASSERT returns without a value and so only works in void functions.
  // After a failure the caller gets an empty row, and the test goes on but is marked as failed.
  store::Project Add(const std::string& path, const std::string& name = "") {
    auto p = manager_->projects().AddProject(ctx_, path, name);
    EXPECT_TRUE(p.ok()) << p.error();
    return p.ok() ? *p : store::Project{};
  }

  // A failed listing gives 0 and marks the test as failed, so a 0 alone is not mistaken for an
  // empty store.
  size_t ProjectCount() {
    auto all = store_->Projects().Projects(ctx_);
    EXPECT_TRUE(all.ok());
    return all.ok() ? all->size() : 0;
  }

  testsupport::TempDir dir_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<store::Store> store_;
  std::optional<events::Bus> bus_;
  std::shared_ptr<events::Subscription> sub_;
  StopRecorder stopper_;
  std::optional<Manager> manager_;
};

// Adding a folder two levels below the top must register the top level itself, named after its
// last element, together with one checkout workspace. Both rows carry the same creation time but
// different ids.
TEST_F(ProjectTest, AddRegistersTheRepositoryTopLevelWithItsCheckout) {
  std::string repo = InitRepo(dir_ / "repo");
  std::filesystem::create_directories(repo + "/sub/deeper");
  // Leaving the first branch shows that the base really follows the current branch and is not a
  // fixed "main".
  Git(repo, {"checkout", "-q", "-b", "topic"});

  store::Project p = Add(repo + "/sub/deeper");
  EXPECT_EQ(p.Name, "repo");
  EXPECT_EQ(p.Path, repo);
  EXPECT_EQ(p.BaseBranch, "topic");  // no origin: the current branch
  EXPECT_EQ(p.WorkspaceDefault, "worktree");
  EXPECT_EQ(p.ConfigSource, "local");
  EXPECT_EQ(p.Settings, "{}");
  EXPECT_EQ(p.WorktreeRoot, dir_ / "worktrees");
  EXPECT_TRUE(p.PRPolling);
  EXPECT_FALSE(p.AllowForkPRs);
  EXPECT_EQ(p.Position, 0);
  // The time is kept in whole milliseconds: turning it into milliseconds and back into nanoseconds
  // loses nothing.
  EXPECT_EQ(p.CreatedAt.UnixMilli() * 1000000, p.CreatedAt.UnixNano());

  auto ws = store_->Workspaces().Workspaces(ctx_, p.ID);
  ASSERT_TRUE(ws.ok()) << ws.error();
  ASSERT_EQ(ws->size(), 1u);
  const store::Workspace& w = (*ws)[0];
  EXPECT_EQ(w.Kind, "checkout");
  EXPECT_EQ(w.Name, "checkout");
  EXPECT_EQ(w.Path, repo);
  EXPECT_EQ(w.Branch, "topic");
  EXPECT_EQ(w.Status, "ready");
  EXPECT_EQ(w.CreatedAt, p.CreatedAt);
  // The branch was there before the project, so the checkout must not claim to have created it.
  EXPECT_FALSE(w.CreatedBranch);
  EXPECT_NE(w.ID, p.ID);
  // The project is announced before its workspace, so a listener knows the parent first.
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"project_changed repo", "workspace_changed checkout"}));

  // The same repository by any road is a duplicate.
  std::filesystem::create_symlink(repo, dir_ / "link");
  // A subfolder, a symbolic link and a path with "." and ".." all lead to the same top level. The
  // new name "other" does not help, since the path is what collides.
  for (const std::string& again : {repo, repo + "/sub", dir_ / "link", repo + "/./sub/../"}) {
    auto dup = manager_->projects().AddProject(ctx_, again, "other");
    ASSERT_FALSE(dup.ok()) << again;
    EXPECT_TRUE(errs::Is(dup.error(), store::ErrDuplicatePath)) << dup.error();
    EXPECT_EQ(dup.error().message(), "store: project path already registered");
  }
  EXPECT_EQ(ProjectCount(), 1u);
  EXPECT_TRUE(Kinds().empty());
}

// The folder's own configuration asks for worktrees, which need git, so the project must stay with
// "checkout" and have an empty base branch.
TEST_F(ProjectTest, AddPlainFolderHasNoGit) {
  std::string plain = dir_.Mkdir("plain");
  WriteFile(plain + "/.orvik/config.toml", "workspace_default = \"worktree\"\n");
  store::Project p = Add(plain, "Plain One");
  EXPECT_EQ(p.Name, "Plain One");
  EXPECT_EQ(p.BaseBranch, "");
  EXPECT_EQ(p.WorkspaceDefault, "checkout");
  auto ws = store_->Workspaces().Workspaces(ctx_, p.ID);
  ASSERT_TRUE(ws.ok());
  ASSERT_EQ(ws->size(), 1u);
  EXPECT_EQ((*ws)[0].Branch, "");

  v1::Project wire = manager_->projects().ProjectToProto(ctx_, p);
  EXPECT_FALSE(wire.is_git());
  EXPECT_EQ(wire.workspace_default(), v1::WORKSPACE_KIND_CHECKOUT);
  EXPECT_EQ(wire.config_source(), v1::CONFIG_SOURCE_LOCAL);
  EXPECT_TRUE(wire.has_config());
  // The field is present although its value is false, so a client can tell "off" from "not sent".
  EXPECT_TRUE(wire.config().has_quick_create());
  EXPECT_FALSE(wire.has_repo_scripts());

  // A second project goes after it.
  store::Project second = Add(InitRepo(dir_ / "second"));
  EXPECT_EQ(second.Position, 1);
}

TEST_F(ProjectTest, AddTakesBaseAndDefaultFromTheRepository) {
  std::string develop = InitRepo(dir_ / "develop");
  std::string head = Git(develop, {"rev-parse", "HEAD"});
  // Git ends its output with a newline, which would otherwise become part of the argument to
  // update-ref.
  head.pop_back();
  // Writing the remote refs by hand gives the repository an origin default branch without a second
  // repository to clone from. The base must then be "develop", the branch origin/HEAD points to,
  // and not the branch that is checked out.
  Git(develop, {"update-ref", "refs/remotes/origin/develop", head});
  Git(develop, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
  WriteFile(develop + "/.orvik/config.toml", "workspace_default = \"checkout\"\n");
  store::Project p = Add(develop);
  EXPECT_EQ(p.BaseBranch, "develop");
  EXPECT_EQ(p.WorkspaceDefault, "checkout");

  std::string detached = InitRepo(dir_ / "detached");
  // With a detached HEAD there is no current branch: the base still comes out as "main", while the
  // checkout's own branch is stored as empty.
  Git(detached, {"checkout", "-q", "--detach"});
  store::Project d = Add(detached);
  EXPECT_EQ(d.BaseBranch, "main");
  auto ws = store_->Workspaces().Workspaces(ctx_, d.ID);
  ASSERT_TRUE(ws.ok());
  EXPECT_EQ((*ws)[0].Branch, "");
}

// One project is registered first, so that the name conflict has something to collide with and the
// final count of 1 proves that none of the refused folders was stored.
TEST_F(ProjectTest, AddRefusesBadInputAndStoresNothing) {
  Add(dir_.Mkdir("taken"));
  Kinds();
  std::string file = dir_ / "file";
  WriteFile(file, "x");
  std::string secret = dir_ / "secret.toml";
  WriteFile(secret, "agent = \"x\"\n");
  std::string link = InitRepo(dir_ / "link");
  std::filesystem::create_directories(link + "/.orvik");
  // The configuration file is a link to a file outside the repository. Its target is valid TOML,
  // so the refusal can only come from where the link leads.
  std::filesystem::create_symlink(secret, link + "/.orvik/config.toml");
  std::string fifo = InitRepo(dir_ / "fifo");
  std::filesystem::create_directories(fifo + "/.orvik");
  // Opening a pipe for reading normally blocks until a writer appears. The file's kind must
  // therefore be noticed without waiting on it, or this test would hang.
  ASSERT_EQ(mkfifo((fifo + "/.orvik/config.toml").c_str(), 0600), 0);
  std::string bad_default = InitRepo(dir_ / "bad-default");
  WriteFile(bad_default + "/.orvik/config.toml", "workspace_default = \"somewhere\"\n");
  // This folder is good in itself and is shared by the cases with a bad name. That works because
  // each of them fails and leaves it unregistered.
  std::string fine = dir_.Mkdir("fine");

  struct {
    std::string path, name;
    errs::Error sentinel;
    std::string message;  // the whole text, or its start when it ends in "..."
  } cases[] = {
      {file, "", ErrInvalid, "workspace: invalid request: " + file + " is not a directory"},
      {dir_ / "missing", "", ErrInvalid,
       "workspace: invalid request: lstat " + (dir_ / "missing") + ": no such file or directory"},
      {fine, "a/b", ErrInvalid, "workspace: invalid request: name \"a/b\" must not contain a slash"},
      {fine, "..", ErrInvalid, "workspace: invalid request: name \"..\" is not a valid directory name"},
      {fine, " ", ErrInvalid, "workspace: invalid request: name must not be empty"},
      {fine, "taken", ErrNameTaken, "workspace: name already in use: project \"taken\""},
      {link, "", ErrInvalid, "workspace: invalid request: unsafe repository file: .orvik/config.toml..."},
      {fifo, "", ErrInvalid, "workspace: invalid request: unsafe repository file: .orvik/config.toml is not a regular file"},
      {bad_default, "", ErrInvalid, "workspace: invalid request: ..."},
  };
  for (const auto& c : cases) {
    auto p = manager_->projects().AddProject(ctx_, c.path, c.name);
    ASSERT_FALSE(p.ok()) << c.path << " " << c.name;
    EXPECT_TRUE(errs::Is(p.error(), c.sentinel)) << p.error();
    // The last three characters are cut off and the rest compared as a prefix, for messages that
    // end in details not fixed here, such as a parser's own words.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(p.error().message().starts_with(c.message.substr(0, c.message.size() - 3))) << p.error();
    } else {
      EXPECT_EQ(p.error().message(), c.message);
    }
  }
  EXPECT_EQ(ProjectCount(), 1u);
  EXPECT_TRUE(Kinds().empty());
}

// The git project and the plain folder are both needed, since base branch and worktree default are
// refused for a plain folder whatever their value, while a git project is refused only for bad
// values.
TEST_F(ProjectTest, UpdateRefusesAndChangesNothing) {
  store::Project git = Add(InitRepo(dir_ / "git"));
  store::Project plain = Add(dir_.Mkdir("plain"));
  Kinds();
  // Builds an update with just the fields that the given function sets, so each case shows only
  // what it changes.
  auto with = [](auto f) {
    ProjectUpdate u;
    f(u);
    return u;
  };
  struct {
    const store::Project* p;
    ProjectUpdate u;
    std::string message;
  } cases[] = {
      {&plain, with([](ProjectUpdate& u) { u.BaseBranch = "main"; }),
       "workspace: invalid request: " + plain.Path + " is not a git repository"},
      {&git, with([](ProjectUpdate& u) { u.BaseBranch = ""; }),
       "workspace: invalid request: base branch must not be empty"},
      {&git, with([](ProjectUpdate& u) { u.BaseBranch = "a..b"; }),
       "workspace: invalid request: base branch \"a..b\" is not a valid branch name"},
      {&plain, with([](ProjectUpdate& u) { u.WorkspaceDefault = "worktree"; }),
       "workspace: invalid request: " + plain.Path + " is not a git repository, only a checkout is possible"},
      {&git, with([](ProjectUpdate& u) { u.WorkspaceDefault = ""; }),
       "workspace: invalid request: workspace default \"\""},
      {&git, with([](ProjectUpdate& u) { u.ConfigSource = "git"; }),
       "workspace: invalid request: config source \"git\""},
      {&git, with([](ProjectUpdate& u) { u.FinishedReviews = "delete"; }),
       "workspace: invalid request: finished reviews \"delete\""},
      {&git, with([](ProjectUpdate& u) { u.Name = "plain"; }), "workspace: name already in use: project \"plain\""},
      // Refused late: the earlier changes are not written either.
      {&git, with([](ProjectUpdate& u) {
         // The new name is valid and is applied before the bad value is met. The stored name read
         // back below must still be the old one, which shows that the row is written only after
         // all checks.
         u.Name = "renamed";
         u.FinishedReviews = "delete";
       }),
       "workspace: invalid request: finished reviews \"delete\""},
  };
  for (const auto& c : cases) {
    auto r = manager_->projects().UpdateProject(ctx_, c.p->ID, c.u);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    auto stored = store_->Projects().Project(ctx_, c.p->ID);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->Name, c.p->Name);
  }
  // Even an update without any field looks the project up, so an unknown id is an error and not a
  // silent success.
  auto missing = manager_->projects().UpdateProject(ctx_, "nosuchproject", ProjectUpdate{});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(errs::Is(missing.error(), store::ErrNotFound));
  EXPECT_TRUE(Kinds().empty());

  // Its own name is no conflict.
  auto same = manager_->projects().UpdateProject(ctx_, git.ID, with([&](ProjectUpdate& u) { u.Name = git.Name; }));
  // The check for taken names has to leave out the project itself. The update is then accepted and
  // published although no value differs.
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(Kinds(), std::vector<std::string>{"project_changed git"});
}

// Goes through three stages on one project: all fields except the source at once, then a single
// setting over a row with approvals, then a row whose settings cannot be read.
TEST_F(ProjectTest, UpdateChangesOnlyWhatIsGiven) {
  store::Project p = Add(InitRepo(dir_ / "repo"));
  ProjectUpdate all;
  all.Name = "web";
  // The test creates no such branch: the name has to be well formed, not to exist.
  all.BaseBranch = "release/1";
  all.WorkspaceDefault = "checkout";
  // The quote in the second file name checks the escaping; it must be stored as a\"b inside the
  // JSON text.
  all.Config = ConfigUpdate{.CopyFiles = std::vector<std::string>{".env", "a\"b"},
                            .Setup = "make",
                            .Teardown = "make clean",
                            .Agent = "codex",
                            .QuickCreate = true};
  all.PRPolling = false;
  all.AllowForkPRs = true;
  all.FinishedReviews = "archive";
  auto r = manager_->projects().UpdateProject(ctx_, p.ID, all);
  ASSERT_TRUE(r.ok()) << r.error();
  auto stored = store_->Projects().Project(ctx_, p.ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Name, "web");
  EXPECT_EQ(stored->BaseBranch, "release/1");
  EXPECT_EQ(stored->WorkspaceDefault, "checkout");
  EXPECT_EQ(stored->Settings,
            R"({"copy_files":[".env","a\"b"],"setup":"make","teardown":"make clean","agent":"codex","quick_create":true})");
  EXPECT_FALSE(stored->PRPolling);
  EXPECT_TRUE(stored->AllowForkPRs);
  EXPECT_EQ(stored->FinishedReviews, "archive");

  // Only the agent: the rest of the settings, approvals included, stays.
  store::Project approved = *stored;
  // Written straight to the store, because an update through the manager cannot set approval
  // hashes. The unknown key "other" holds a nested array and object, so skipping it takes a full
  // walk over its value.
  approved.Settings = R"({"setup":"make","quick_create":true,"approved_setup_sha256":"ab","other":[1,{"x":null}]})";
  ASSERT_TRUE(store_->Projects().UpdateProject(ctx_, approved).ok());
  ProjectUpdate agent;
  agent.Config = ConfigUpdate{.Agent = "claude"};
  r = manager_->projects().UpdateProject(ctx_, p.ID, agent);
  ASSERT_TRUE(r.ok()) << r.error();
  // The agent takes its fixed place between setup and quick_create, the approval survives, and the
  // unknown key is gone, because the text is encoded anew from the known fields.
  EXPECT_EQ(r->Settings, R"({"setup":"make","agent":"claude","quick_create":true,"approved_setup_sha256":"ab"})");

  // Settings that do not decode refuse a config change.
  approved.Settings = "[1]";
  ASSERT_TRUE(store_->Projects().UpdateProject(ctx_, approved).ok());
  // The update sets only the agent, but the old settings must be decoded to keep the other fields,
  // so "[1]" stops it instead of being overwritten.
  r = manager_->projects().UpdateProject(ctx_, p.ID, agent);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("decode project settings: ")) << r.error();
}

TEST_F(ProjectTest, SettingsCodec) {
  EXPECT_EQ(EncodeSettings(Settings{}), "{}");
  EXPECT_EQ(EncodeSettings(Settings{}), "{}");
  // Each field has a different value, so a mix-up of two keys would show in the text or after the
  // round trip.
  Settings full{{"a"}, "s", "t", "g", true, "h1", "h2"};
  std::string text = EncodeSettings(full);
  EXPECT_EQ(text,
            R"({"copy_files":["a"],"setup":"s","teardown":"t","agent":"g","quick_create":true,)"
            R"("approved_setup_sha256":"h1","approved_teardown_sha256":"h2"})");
  auto back = DecodeSettings(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, full);
  auto empty = DecodeSettings("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Settings{});
  // A null counts as absent, and spaces around the object are accepted.
  auto nulls = DecodeSettings(R"( {"agent": null, "copy_files": null} )");
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  // In order: an object that never closes, a wrong outer type, a number for a string, a number
  // inside the list, text after the end, and a string for a bool.
  for (std::string_view bad : {"{", "[]", "{\"agent\":1}", "{\"copy_files\":[1]}", "{} x", "{\"quick_create\":\"yes\"}"}) {
    auto r = DecodeSettings(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message().starts_with("decode project settings: ")) << r.error();
  }
}

TEST_F(ProjectTest, RemoveRefusesWhileWorktreesRemain) {
  store::Project p = Add(InitRepo(dir_ / "repo"));
  // The worktree is only a row in the store, with no folder or git worktree behind it. Its
  // "failed" status shows that one which never became usable blocks the removal as well.
  store::Workspace wt = store::testing::NewWorkspace("wt1", p.ID);
  wt.Status = "failed";
  ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, wt).ok());
  Kinds();
  errs::Error err = manager_->projects().RemoveProject(ctx_, p.ID);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(errs::Is(err, ErrInvalid));
  EXPECT_EQ(err.message(), "workspace: invalid request: project \"repo\" still has worktree workspaces");
  // The check comes before the sessions are stopped, so a refused removal leaves the checkout's
  // sessions running.
  EXPECT_TRUE(stopper_.stopped.empty());
  EXPECT_EQ(ProjectCount(), 1u);
  EXPECT_TRUE(Kinds().empty());
}

// Runs the removal three times: with a failing stop, which must keep the project; with a working
// one, which deletes it; and once more for an id that is gone.
TEST_F(ProjectTest, RemoveStopsTheCheckoutsSessionsThenDeletes) {
  std::string repo = InitRepo(dir_ / "repo");
  store::Project p = Add(repo);
  auto ws = store_->Workspaces().Workspaces(ctx_, p.ID);
  ASSERT_TRUE(ws.ok());
  // The id is read beforehand, because the row no longer exists when the recorded stops are
  // compared.
  const std::string checkout = (*ws)[0].ID;
  Kinds();

  stopper_.fail = errs::New("supervisor gone");
  errs::Error err = manager_->projects().RemoveProject(ctx_, p.ID);
  EXPECT_EQ(err.message(), "stop sessions of checkout: supervisor gone");
  EXPECT_EQ(ProjectCount(), 1u);

  stopper_.fail = {};
  // Forgets what the failed attempt may have recorded, so the list below shows the second attempt
  // alone.
  stopper_.stopped.clear();
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that the removal
  // succeeded.
  ASSERT_FALSE(manager_->projects().RemoveProject(ctx_, p.ID));
  EXPECT_EQ(stopper_.stopped, std::vector<std::string>{checkout});
  EXPECT_EQ(ProjectCount(), 0u);
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"workspace_removed", "project_removed"}));
  // Only the registration goes; the user's files must still be there.
  EXPECT_TRUE(std::filesystem::exists(repo + "/README"));

  err = manager_->projects().RemoveProject(ctx_, p.ID);
  EXPECT_TRUE(errs::Is(err, store::ErrNotFound)) << err;
}

// Follows one script through its approval: shown with its hash, approved by that hash, changed on
// disk, and at last replaced by a path that leads out of the project.
TEST_F(ProjectTest, ApproveScriptsByDigest) {
  std::string repo = InitRepo(dir_ / "repo");
  // No configuration file names this script. It is found at its usual place, as the path in the
  // wire form below shows.
  WriteFile(repo + "/.orvik/setup.sh", "echo setup\n");
  store::Project p = Add(repo);
  ProjectUpdate source;
  source.ConfigSource = "repo";
  ASSERT_TRUE(manager_->projects().UpdateProject(ctx_, p.ID, source).ok());
  auto row = store_->Projects().Project(ctx_, p.ID);
  ASSERT_TRUE(row.ok());

  RepoScriptTexts texts;
  v1::Project wire = manager_->projects().ProjectToProtoWithScripts(ctx_, *row, &texts);
  ASSERT_TRUE(wire.has_repo_scripts());
  // sha256("echo setup\n")
  const std::string digest = wire.repo_scripts().setup_sha256();
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(wire.repo_scripts().teardown_sha256(), "");
  EXPECT_FALSE(wire.repo_scripts().approved());
  EXPECT_EQ(wire.config().setup(), ".orvik/setup.sh");
  EXPECT_EQ(texts.Setup, "echo setup\n");
  EXPECT_EQ(texts.SetupPath, ".orvik/setup.sh");
  EXPECT_EQ(texts.TeardownPath, "");

  // An empty hash stands for "no script", but a setup script exists, so this must be refused and
  // not taken as an approval of nothing.
  auto wrong = manager_->projects().ApproveScripts(ctx_, p.ID, "", "");
  ASSERT_FALSE(wrong.ok());
  // Compared with the bare error itself, not searched for inside a wrapped one.
  EXPECT_EQ(wrong.error(), ErrScriptsChanged);
  Kinds();

  auto ok = manager_->projects().ApproveScripts(ctx_, p.ID, digest, "");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(manager_->projects().ProjectToProto(ctx_, *ok).repo_scripts().approved());
  EXPECT_EQ(Kinds(), std::vector<std::string>{"project_changed repo"});

  // An edit withdraws the approval; the old digest no longer approves.
  WriteFile(repo + "/.orvik/setup.sh", "echo setup!\n");
  // The row still carries the approved hash and has not been written since. The answer changes
  // because the script is read and hashed again for each wire form.
  EXPECT_FALSE(manager_->projects().ProjectToProto(ctx_, *ok).repo_scripts().approved());
  // The hash was right when it was shown, but the file has moved on, so the user cannot approve a
  // text other than the one on disk.
  auto stale = manager_->projects().ApproveScripts(ctx_, p.ID, digest, "");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), "workspace: scripts changed since they were shown");

  // A script that leads out of the project: the wire form falls back to the
  // stored row.
  WriteFile(repo + "/.orvik/config.toml", "setup = \"../x.sh\"\n");
  // The first part ".." already takes the depth to -1, so the settings cannot be resolved. The
  // wire form must still be made, now from the row, and must not show the scripts as approved
  // although the row holds an approval.
  v1::Project fallback = manager_->projects().ProjectToProto(ctx_, *ok);
  EXPECT_EQ(fallback.base_branch(), "main");
  EXPECT_FALSE(fallback.repo_scripts().approved());
  // Unlike the wire form, choosing an agent passes the failure on rather than quietly using
  // "claude".
  auto agent = manager_->projects().ResolveAgent(ctx_, *ok, "");
  ASSERT_FALSE(agent.ok());
  EXPECT_EQ(agent.error().message(),
            "workspace: invalid request: script \"../x.sh\" must be a relative path inside the project");
}

// The projects start as a 0, b 1, c 2. Each move builds on the order the one before it left, so
// the steps cannot be swapped.
TEST_F(ProjectTest, MoveRenumbersAndPublishesWhatMoved) {
  store::Project a = Add(dir_.Mkdir("a"));
  store::Project b = Add(dir_.Mkdir("b"));
  store::Project c = Add(dir_.Mkdir("c"));
  Kinds();

  auto moved = manager_->projects().MoveProject(ctx_, c.ID, a.ID);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->Position, 0);
  // The order is now c 0, a 1, b 2. All three places changed, so all three are published, in their
  // new order.
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"project_changed c", "project_changed a", "project_changed b"}));

  // Placing a project in front of itself is accepted and changes nothing: b keeps place 2 and no
  // event is sent.
  moved = manager_->projects().MoveProject(ctx_, b.ID, b.ID);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->Position, 2);
  EXPECT_TRUE(Kinds().empty());

  // An empty target means the end. The order goes from c, a, b back to a, b, c, so again each
  // place differs and is published.
  moved = manager_->projects().MoveProject(ctx_, c.ID, "");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->Position, 2);
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"project_changed a", "project_changed b", "project_changed c"}));

  auto unknown = manager_->projects().MoveProject(ctx_, "nosuchproject", "");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(errs::Is(unknown.error(), store::ErrNotFound));
}

// Checks the three sources from weakest to strongest need: nothing set gives "claude", a request
// wins over that, and the project's own agent replaces the fallback when nothing is requested.
TEST_F(ProjectTest, ResolveAgent) {
  store::Project p = Add(dir_.Mkdir("p"));
  auto agent = manager_->projects().ResolveAgent(ctx_, p, "");
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(*agent, "claude");
  agent = manager_->projects().ResolveAgent(ctx_, p, "codex");
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(*agent, "codex");
  ProjectUpdate u;
  u.Config = ConfigUpdate{.Agent = "gemini"};
  auto row = manager_->projects().UpdateProject(ctx_, p.ID, u);
  ASSERT_TRUE(row.ok());
  // The updated row is passed, since the agent is resolved from the row given and the older copy
  // in p still has no agent.
  agent = manager_->projects().ResolveAgent(ctx_, *row, "");
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(*agent, "gemini");
}

// Uses a clone for the case with an origin, its source for the case without one, and a plain
// folder for the refusal.
TEST_F(ProjectTest, BranchesMarkTheDefaultAndTheCheckout) {
  std::string src = InitRepo(dir_ / "src");
  Git(dir_.path(), {"clone", "-q", src, dir_ / "repo"});
  std::string repo = dir_ / "repo";
  Git(repo, {"branch", "feature"});
  // Git has "feature" checked out in this folder, but no workspace is registered for it, so the
  // list must not name one.
  Git(repo, {"worktree", "add", "-q", dir_ / "outside", "feature"});
  store::Project p = Add(repo);
  auto ws = store_->Workspaces().Workspaces(ctx_, p.ID);
  ASSERT_TRUE(ws.ok());

  auto list = manager_->projects().Branches(ctx_, p.ID);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_TRUE(list->HasOrigin);
  EXPECT_EQ(list->DefaultBase, "origin/main");
  ASSERT_EQ(list->Local.size(), 2u);
  // The new branch points at the same commit as main, so both have the same date and the name
  // decides the order.
  EXPECT_EQ(list->Local[0].Name, "feature");  // same date: by name
  EXPECT_EQ(list->Local[0].CheckedOutIn, "");  // a worktree of no workspace
  EXPECT_EQ(list->Local[1].Name, "main");
  EXPECT_EQ(list->Local[1].CheckedOutIn, (*ws)[0].ID);
  // With an origin the default base is "origin/main", so the local branch of the same name is not
  // marked.
  EXPECT_FALSE(list->Local[1].IsDefault);
  EXPECT_EQ(list->Local[1].Commit.size(), 40u);
  EXPECT_EQ(list->Local[1].CommittedAt.UnixMilli(), 1700000000000);
  // A clone also has origin/HEAD, which merely points to origin/main; it must not be listed as a
  // branch of its own.
  ASSERT_EQ(list->Remote.size(), 1u);
  EXPECT_EQ(list->Remote[0].Name, "origin/main");
  EXPECT_TRUE(list->Remote[0].IsDefault);

  // The source repository has no remote, so the default mark moves to the local main and the
  // remote list stays empty.
  store::Project own = Add(src);
  list = manager_->projects().Branches(ctx_, own.ID);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_FALSE(list->HasOrigin);
  EXPECT_TRUE(list->Remote.empty());
  EXPECT_EQ(list->DefaultBase, "main");
  ASSERT_EQ(list->Local.size(), 1u);
  EXPECT_TRUE(list->Local[0].IsDefault);

  store::Project plain = Add(dir_.Mkdir("plain"));
  list = manager_->projects().Branches(ctx_, plain.ID);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(), "workspace: invalid request: " + plain.Path + " is not a git repository");
}

}  // namespace
}  // namespace corvane::workspace
