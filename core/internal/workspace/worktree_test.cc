// Worktree creation, reservation and rollback on real repositories with a
// bare origin, a real store and a real event bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "core/internal/strfmt/utf8.h"

#include "core/internal/eventlog/log.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/store/test_store.h"
#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/state.h"
#include "core/internal/workspace/test_world.h"
#include "core/internal/workspace/placement.h"
#include "core/internal/workspace/reserve.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {

using ::testing::HasSubstr;

// Stands in for git: fails "worktree add" before (mode "before") or after
// (mode "after") the real git made the worktree; everything else is git.
constexpr char kFailingGit[] = R"SH(#!/bin/sh
for a in "$@"; do
  if [ "$a" = add ] && [ "$prev" = worktree ]; then
    if [ "$FAIL_ADD" = after ]; then /usr/bin/git "$@" >/dev/null 2>&1; fi
    echo "fatal: disk on fire" >&2
    exit 128
  fi
  prev=$a
done
exec /usr/bin/git "$@"
)SH";

// Builds a manager over the shared world, with an environment for git that a test can change
// midway. Create runs the whole creation, Reserve the reservation step alone. Busy, Rows,
// Published, Fetched and Git then show what was left in the manager's state, the store, the event
// stream, the record of git calls and the repositories.
class WorktreeTest : public ManagerTestBase {
 protected:
  void SetUp() override {
    OpenWorld();
    if (HasFatalFailure()) return;
    manager_.emplace(Config{.Store = &*store_,
                            .Bus = &*bus_,
                            .Env = [this] { return Env(); },
                            .RunDir = box_ / "run"});
  }

  // Config gets a lambda that calls this, not a finished list, so fail_add_ is read when the
  // manager asks for its environment, after a test has set it. FAIL_ADD goes into a copy; the
  // sandbox's own list stays as it is.
  std::vector<std::string> Env() const {
    std::vector<std::string> env = *box_.git().env;
    env.push_back("FAIL_ADD=" + fail_add_);
    return env;
  }

  // Puts the failing git first on PATH for the rest of the test.
  void FailWorktreeAdd(const std::string& mode) {
    fail_add_ = mode;
    std::string bin = box_ / "failbin";
    // The script runs the real git as /usr/bin/git. A plain git would be looked up on PATH and
    // find the script again.
    testsupport::WriteFile(bin + "/git", kFailingGit);
    chmod((bin + "/git").c_str(), 0755);
    // A second call puts the same folder on PATH once more, which does not change what is found
    // first.
    setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  }

  // Changes project_ along with the stored row, because the two ways in read different copies:
  // Reserve passes project_ itself, while Create passes an id that is looked up in the store.
  void SetSettings(const std::string& source, const std::string& settings) {
    project_.ConfigSource = source;
    project_.Settings = settings;
    ASSERT_TRUE(store_->Projects().UpdateProject(ctx_, project_).ok());
  }

  errs::Result<store::Workspace> Create(const CreateOptions& opts, CreateReport* report = nullptr,
                                        const std::string& project = "p1") {
    CreateReport ignored;
    // CreateWorktree gets a real report even when the test passes none.
    return manager_->creation().CreateWorktree(ctx_, project, opts, report != nullptr ? report : &ignored);
  }
  // Shares the manager's state, so a reservation made here is seen by the manager, for instance
  // when BeginSession refuses a busy workspace.
  errs::Result<store::Workspace> Reserve(const Reservation& r) {
    return Reservations(manager_->state()).ReserveWorktree(ctx_, project_, r);
  }
  bool Busy(const std::string& id) {
    // busy belongs to the state that the manager's calls share, so it is read under the state's
    // lock.
    std::lock_guard lock(manager_->state().mu);
    return manager_->state().busy.contains(id);
  }
  std::vector<store::Workspace> Rows() {
    auto rows = store_->Workspaces().Workspaces(ctx_, "p1");
    EXPECT_TRUE(rows.ok()) << rows.error();
    // A store error fails the test but does not stop it, so the caller gets an empty list and not
    // the value of a failed result.
    return rows.ok() ? *rows : std::vector<store::Workspace>{};
  }
  // The computed place of a slug's worktree.
  std::string PathOf(const std::string& slug) { return *WorktreePath(slug, false, project_); }
  std::string Git(const std::string& dir, const std::string& script) { return box_.Plain(dir, script); }

  // The branches fetched since the last call, in order.
  std::vector<std::string> Fetched() {
    std::vector<std::string> out;
    for (const gitx::Call& c : box_.Calls()) {
      // The subcommand is the third argument, after two that come before it; shorter calls are
      // passed over so that the index exists.
      if (c.args.size() < 3 || c.args[2] != "fetch") continue;
      std::string refspec = c.args.back();  // +refs/heads/<b>:refs/remotes/origin/<b>
      // The 11 is the length of "refs/heads/". In +refs/heads/main:refs/remotes/origin/main, from
      // is 1 + 11 = 12 and to is 16, which leaves the four characters of main.
      size_t from = refspec.find("refs/heads/") + 11, to = refspec.find(':');
      out.push_back(refspec.substr(from, to - from));
    }
    return out;
  }

  // Each published event as "changed <name> <status>" or "removed".
  std::vector<std::string> Published() {
    std::vector<std::string> out;
    // Reads until nothing is waiting, so a call also throws away what came earlier. Tests call it
    // once with the result unused just before the step they watch. Events of other kinds are read
    // and left out of the list.
    while (auto ev = sub_->TryNext()) {
      if (ev->has_workspace_changed()) {
        out.push_back("changed " + ev->workspace_changed().name() + " " +
                      v1::WorkspaceStatus_Name(ev->workspace_changed().status()));
      } else if (ev->has_workspace_removed()) {
        out.push_back("removed");
      }
    }
    return out;
  }

  // The FAIL_ADD that the failing git sees: "after" runs the real command before failing, and
  // other values fail at once.
  std::string fail_add_;
};

namespace {

TEST_F(WorktreeTest, CreatesANewBranchAtTheBaseCommit) {
  // The mode 0640 is set by hand so that the copy can be shown to keep it. The file outside really
  // exists next to the repository, so ../outside is refused for its path and not because it is
  // missing.
  box_.Sh(repo_, "printf 'KEY=1\\n' > .env && chmod 0640 .env && printf x > ../outside");
  // "test -f .env" is the script's last command and so decides its exit status: setup succeeds
  // only if it runs in the new worktree after the files were copied.
  SetSettings("local", R"({"copy_files":[".env","../outside"],"setup":"echo set up in \"$PWD\"; test -f .env"})");
  std::string origin_main = Git(repo_, "git rev-parse origin/main");
  // Drops any events from before the creation, so that the list compared at the end holds this
  // workspace's events alone.
  Published();

  CreateReport report;
  auto row = Create({.Slug = "fox"}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  std::string path = PathOf("fox");
  EXPECT_EQ(row->Name, "fox");
  EXPECT_EQ(row->Kind, "worktree");
  EXPECT_EQ(row->Path, path);
  EXPECT_EQ(row->Branch, "orvik/fox");
  EXPECT_EQ(row->Status, "ready");
  EXPECT_TRUE(row->CreatedBranch);
  EXPECT_EQ(row->BaseRef, "origin/main");
  EXPECT_EQ(row->BaseCommit, origin_main);
  EXPECT_EQ(report.Base, "origin/main");
  EXPECT_EQ(report.BaseCommit, origin_main);
  EXPECT_EQ(report.FetchError, "");
  // The copy notes come before the script's own output. The skipped file is just a note; the
  // workspace still becomes ready.
  EXPECT_EQ(report.Output, "copy_files: copied .env\n"
                           "copy_files: skipped ../outside: must be a relative path inside the project\n"
                           "set up in " + path + "\n");

  // git lists it on its branch at the base commit, without upstream.
  std::string list = Git(repo_, "git worktree list --porcelain");
  EXPECT_THAT(list, HasSubstr("worktree " + path + "\nHEAD " + origin_main + "\nbranch refs/heads/orvik/fox"));
  // git may set up tracking by itself when a new branch starts at a remote one such as
  // origin/main. The lookup of @{upstream} fails when there is none, and echo then supplies the
  // word; the next line checks the configuration too.
  EXPECT_EQ(Git(path, "git rev-parse --abbrev-ref @{upstream} 2>/dev/null || echo none"), "none");
  EXPECT_EQ(Git(repo_, "git config --get branch.orvik/fox.merge || echo none"), "none");
  EXPECT_EQ(testsupport::ReadFile(path + "/.env"), "KEY=1\n");
  EXPECT_EQ(testsupport::FileMode(path + "/.env"), 0640u);
  // This path is trees/shop/outside, where the file would have landed if the relative name had
  // been followed from the worktree.
  EXPECT_FALSE(std::filesystem::exists(path + "/../outside"));

  auto stored = store_->Workspaces().Workspace(ctx_, row->ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Status, "ready");
  // The branch is also recorded for the workspace apart from the row's Branch field, so both are
  // checked.
  auto branches = store_->Branches().WorkspaceBranches(ctx_, row->ID);
  ASSERT_TRUE(branches.ok());
  ASSERT_EQ(branches->size(), 1u);
  EXPECT_EQ((*branches)[0].Branch, "orvik/fox");
  EXPECT_THAT(Published(), ::testing::ElementsAre("changed fox WORKSPACE_STATUS_SETTING_UP", "changed fox WORKSPACE_STATUS_READY"));
  // Creation holds the id as busy while it works. If the hold were not given back, no session
  // could start in the finished workspace.
  EXPECT_FALSE(Busy(row->ID));
  EXPECT_TRUE(std::filesystem::is_empty(box_ / "run"));  // the script's files are gone
}

TEST_F(WorktreeTest, AFailedWorktreeAddLeavesNothingBehind) {
  // In the first round git made nothing and only the reservation is undone; in the second the
  // folder, branch and worktree entry exist and must go as well. Both rounds use the slug fox, so
  // anything the first left behind would make the second fail with "already exists".
  for (const std::string mode : {"before", "after"}) {
    SCOPED_TRACE(mode);
    FailWorktreeAdd(mode);
    Published();
    CreateReport report;
    auto row = Create({.Slug = "fox"}, &report);
    ASSERT_FALSE(row.ok());
    EXPECT_THAT(row.error().message(), HasSubstr("create worktree: git worktree add: fatal: disk on fire"));
    EXPECT_TRUE(Rows().empty());
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(PathOf("fox"))));
    EXPECT_EQ(Git(repo_, "git branch --list 'orvik/*'"), "");
    // The one remaining entry is the repository itself, which git lists as its main worktree.
    EXPECT_EQ(Git(repo_, "git worktree list --porcelain | grep -c '^worktree'"), "1");
    EXPECT_EQ(report.Output, "");
    EXPECT_EQ(report.Base, "");
    // The reservation was already published when git failed, so subscribers have to be told that
    // the row is gone.
    EXPECT_THAT(Published(), ::testing::ElementsAre("changed fox WORKSPACE_STATUS_SETTING_UP", "removed"));
  }
}

TEST_F(WorktreeTest, ReservationRefusesWhatIsTaken) {
  store::Workspace checkout = store::testing::NewWorkspace("w0", "p1");
  checkout.Kind = "checkout";
  checkout.Name = "checkout";
  checkout.Path = repo_;
  ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, checkout).ok());
  store::Workspace taken = store::testing::NewWorkspace("w1", "p1");
  taken.Name = "taken";
  ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, taken).ok());
  store::Workspace at_path = store::testing::NewWorkspace("w2", "p1");
  at_path.Name = "other";
  // The row is named other but sits where the slug elsewhere would go. The refusal thus rests on
  // the stored path alone, though its message names the slug.
  at_path.Path = PathOf("elsewhere");
  ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, at_path).ok());
  std::filesystem::create_directories(box_ / "trees/shop/empty");
  // A check that followed the link would find nothing there, yet the name is taken on disk.
  ASSERT_EQ(symlink("/nonexistent", PathOf("dangling").c_str()), 0);
  box_.Sh(repo_, "git branch orvik/has-branch");

  struct Case {
    Reservation r;
    std::string want;
  };
  // Each case breaks one rule. The branch b1 and the slug x are free, so what refuses the request
  // is the name, stored path, folder, link or branch that the case is about.
  const Case cases[] = {
      {{.Slug = "taken", .Branch = "b1"}, "workspace: already exists: workspace \"taken\""},
      {{.Slug = "elsewhere", .Branch = "b1"}, "workspace: already exists: workspace \"elsewhere\""},
      {{.Slug = "empty", .Branch = "b1"}, "workspace: already exists: path " + PathOf("empty")},
      {{.Slug = "dangling", .Branch = "b1"}, "workspace: already exists: path " + PathOf("dangling")},
      {{.Slug = "x", .Branch = "orvik/has-branch"}, "workspace: already exists: branch orvik/has-branch"},
      {{.Slug = "x", .Branch = "main", .Mode = BranchMode::kExistingBranch},
       "workspace: already exists: branch main is checked out in " + repo_},
  };
  Published();
  for (const Case& c : cases) {
    auto row = Reserve(c.r);
    ASSERT_FALSE(row.ok()) << c.r.Slug;
    EXPECT_TRUE(errs::Is(row.error(), ErrExists));
    EXPECT_EQ(row.error().message(), c.want);
  }
  // These are the three rows inserted above: a refused reservation stores nothing and, by the next
  // line, publishes nothing.
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_TRUE(Published().empty());

  // The checkout does not block the slug "checkout" at another path.
  auto row = Reserve({.Slug = "checkout", .Branch = "orvik/checkout", .Created = true, .BaseRef = "main",
                      .BaseCommit = Git(repo_, "git rev-parse main")});
  ASSERT_TRUE(row.ok()) << row.error();
  // Reserving alone leaves the row in setting_up, with the computed path already filled in; ready
  // comes only when a whole creation has finished.
  EXPECT_EQ(row->Status, "setting_up");
  EXPECT_EQ(row->Path, PathOf("checkout"));
  EXPECT_EQ(row->BaseRef, "main");
  EXPECT_TRUE(row->CreatedBranch);
  EXPECT_TRUE(Busy(row->ID));
  EXPECT_THAT(Published(), ::testing::ElementsAre("changed checkout WORKSPACE_STATUS_SETTING_UP"));
  // Busy: no session may start in it.
  EXPECT_FALSE(manager_->BeginSession(ctx_, row->ID, true).ok());
}

TEST_F(WorktreeTest, ExistingAndTrackedBranches) {
  // This gives feature as a local branch and only-remote as a branch on origin without a local
  // one, already known here as origin/only-remote.
  box_.Sh(repo_, "git branch feature && git push -q origin main:only-remote && git fetch -q");

  CreateReport report;
  auto row = Create({.Branch = "feature"}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Branch, "feature");
  // The branch was there before the workspace, so it must not be marked as created by it.
  EXPECT_FALSE(row->CreatedBranch);
  EXPECT_EQ(report.Base, "feature");
  EXPECT_EQ(report.BaseCommit, Git(repo_, "git rev-parse feature"));
  // The request has neither slug nor name, so the name is different from run to run and only its
  // form can be checked.
  EXPECT_TRUE(IsSlug(row->Name)) << row->Name;  // drawn
  EXPECT_EQ(Git(row->Path, "git rev-parse --abbrev-ref HEAD"), "feature");

  row = Create({.Slug = "tracked", .Branch = "only-remote"}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Branch, "only-remote");
  // Only origin had the branch, so a local one was made. Unlike feature it counts as created, and
  // it gets an upstream, which a new branch started from a base does not.
  EXPECT_TRUE(row->CreatedBranch);
  EXPECT_EQ(report.Base, "origin/only-remote");
  EXPECT_EQ(Git(row->Path, "git rev-parse --abbrev-ref @{upstream}"), "origin/only-remote");

  auto missing = Create({.Slug = "m", .Branch = "nowhere"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "workspace: invalid request: branch \"nowhere\" not found locally or on origin as last fetched; "
            "use --fetch to fetch it from origin first");
  // A failed fetch of it is named instead.
  box_.Sh(repo_, "git remote set-url origin " + box_ / "gone.git");
  missing = Create({.Slug = "m", .Branch = "nowhere", .FetchMode = FetchMode::kAlways});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(),
              HasSubstr("not found locally or on origin as last fetched; fetch origin nowhere failed: git fetch: "));
}

TEST_F(WorktreeTest, FetchesAsAsked) {
  std::string seed = box_ / "seed-repo";
  std::string old_main = Git(repo_, "git rev-parse origin/main");
  // The commit reaches origin by way of another repository, so origin/main in repo_ stays at
  // old_main until something fetches it.
  box_.Sh(seed, "echo two > b.txt && git add b.txt && git commit -qm two && git push -q " +
                    box_ / "origin/repo.git" + " main");
  std::string new_main = Git(seed, "git rev-parse HEAD");

  CreateReport report;
  // The mode kNever wins over the Fetch flag: the base is still the old commit.
  auto row = Create({.Slug = "never", .Fetch = true, .FetchMode = FetchMode::kNever}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(report.BaseCommit, old_main);
  row = Create({.Slug = "unspecified"}, &report);  // no flag, fetch_on_create off
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(report.BaseCommit, old_main);
  // With no mode given, the flag alone is enough to fetch.
  row = Create({.Slug = "flag", .Fetch = true}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(report.BaseCommit, new_main);
  EXPECT_EQ(row->BaseCommit, new_main);

  // A failed fetch goes on from the last fetched state.
  box_.Sh(repo_, "git remote set-url origin " + box_ / "gone.git");
  row = Create({.Slug = "offline", .FetchMode = FetchMode::kAlways}, &report);
  // Being offline does not fail the creation. The base is new_main from the fetch made for the
  // slug flag, and the failure shows up in Output as a note and in FetchError.
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Status, "ready");
  EXPECT_EQ(report.BaseCommit, new_main);
  EXPECT_THAT(report.Output, ::testing::StartsWith("fetch origin main failed, using the last fetched state: "
                                                   "git fetch: "));
  EXPECT_THAT(report.FetchError, ::testing::StartsWith("fetch origin main: git fetch: "));
}

TEST_F(WorktreeTest, WhatIsFetched) {
  box_.Sh(repo_, "git branch feature && git branch feature2 && git tag v1 && git push -q origin main:only-remote && git fetch -q");
  using V = std::vector<std::string>;
  struct Case {
    CreateOptions opts;
    V want;
  };
  // kAuto fetches what the start point needs: nothing for a local branch or a tag, only-remote for
  // itself, and main when no base is named. A tag is not fetched even with kAlways. In case h the
  // base comes first and then the branch; feature2 is not on origin, so that fetch cannot succeed,
  // and the creation still does.
  const Case cases[] = {
      {{.Slug = "a", .Branch = "feature", .FetchMode = FetchMode::kAuto}, V{}},
      {{.Slug = "b", .Branch = "only-remote", .FetchMode = FetchMode::kAuto}, V{"only-remote"}},
      {{.Slug = "c", .Base = "v1", .FetchMode = FetchMode::kAuto}, V{}},
      {{.Slug = "d", .FetchMode = FetchMode::kAuto}, V{"main"}},
      {{.Slug = "e", .Fetch = true, .FetchMode = FetchMode::kNever}, V{}},
      {{.Slug = "f", .Base = "origin/main", .Fetch = true}, V{"main"}},
      {{.Slug = "g", .Base = "v1", .FetchMode = FetchMode::kAlways}, V{}},
      {{.Slug = "h", .Branch = "feature2", .Fetch = true}, V{"main", "feature2"}},
  };
  // Empties the record of git calls made so far; after that each Fetched call starts from where
  // the one before it ended.
  box_.Calls();
  for (const Case& c : cases) {
    auto row = Create(c.opts);
    ASSERT_TRUE(row.ok()) << c.opts.Slug << ": " << row.error();
    EXPECT_EQ(Fetched(), c.want) << c.opts.Slug;
  }

  // Without origin nothing is fetched.
  box_.Sh(repo_, "git remote remove origin");
  box_.Calls();
  auto row = Create({.Slug = "i", .FetchMode = FetchMode::kAlways});
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(Fetched(), V{});
  // With no remote the base falls back from origin/main to the local main.
  EXPECT_EQ(row->BaseRef, "main");
}

TEST_F(WorktreeTest, TwoReservationsOfOneSlugRace) {
  std::string base = Git(repo_, "git rev-parse main");
  // Both slots start out as an error, so a thread that stored nothing would fail the message check
  // below.
  std::vector<errs::Result<store::Workspace>> results(2, errs::Error(errs::New("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; i++) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own element and the vector is not resized, so the results need
      // no lock. The branches are same-0 and same-1, which leaves the slug as the one thing the
      // two requests can collide on.
      results[static_cast<size_t>(i)] =
          Reserve({.Slug = "same", .Branch = "orvik/same-" + std::to_string(i), .BaseRef = "main", .BaseCommit = base});
    });
  }
  for (std::thread& t : threads) t.join();
  int ok = 0;
  for (auto& r : results) {
    if (r.ok()) {
      ok++;
    } else {
      EXPECT_EQ(r.error().message(), "workspace: already exists: workspace \"same\"");
    }
  }
  // Whichever thread comes first wins. One success and one row together show that the check and
  // the insert cannot both pass for two requests at once.
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(WorktreeTest, CancelledRequestEndsBeforeTheReservation) {
  auto [call, cancel] = ctx::WithCancel(ctx_);
  // Cancelling before the call keeps the outcome free of timing. The error must still be
  // recognisable as ErrCanceled, and no row may be left.
  cancel();
  CreateReport report;
  auto row = manager_->creation().CreateWorktree(call, "p1", {.Slug = "fox"}, &report);
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(errs::Is(row.error(), ctx::ErrCanceled)) << row.error();
  EXPECT_TRUE(Rows().empty());
}

TEST_F(WorktreeTest, OutputKeepsItsValidEnd) {
  // 90000 bytes of "é\n" after a copy note: only the last 65536 bytes stay,
  // a character cut at the start becoming U+FFFD.
  SetSettings("local", R"({"copy_files":["missing"],"setup":"printf a; yes é | head -n 30000"})");
  CreateReport report;
  auto row = Create({.Slug = "loud"}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Status, "ready");
  EXPECT_TRUE(strfmt::ValidUTF8(report.Output));
  // The two extra bytes allow for a cut character: a lone second byte of é is one byte, and the
  // U+FFFD put in its place takes three.
  EXPECT_LE(report.Output.size(), kOutputMax + 2);
  EXPECT_GE(report.Output.size(), kOutputMax);
  EXPECT_THAT(report.Output, ::testing::EndsWith("\xC3\xA9\n\xC3\xA9\n"));
  // The note about the missing file was written before the script ran, so it lies in the part that
  // is dropped.
  EXPECT_THAT(report.Output, ::testing::Not(HasSubstr("copy_files")));
}

TEST_F(WorktreeTest, SetupTimesOut) {
  // Replaces the fixture's manager, which emplace destroys first, by one with a limit of one
  // second. It has no bus, so this creation runs without publishing.
  manager_.emplace(Config{.Store = &*store_,
                          .Env = [this] { return Env(); },
                          .RunDir = box_ / "run",
                          .SetupTimeout = std::chrono::seconds(1)});
  SetSettings("local", R"({"setup":"echo started; sleep 60"})");
  CreateReport report;
  auto row = Create({.Slug = "slow"}, &report);
  // A setup that fails or runs out of time is not an error of the creation: the call succeeds and
  // the row's status tells the outcome.
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Status, "failed");
  // What the script printed before the limit is kept. The first line break is the script's own,
  // the second sets the note apart from it.
  EXPECT_EQ(report.Output, "started\n\nsetup timed out after 1s");
}

TEST_F(WorktreeTest, BaseAndNewBranch) {
  std::string first = Git(repo_, "git rev-parse HEAD");
  // The new commit moves the branch past first, so a worktree whose HEAD is first can only have
  // started from the given base.
  box_.Sh(repo_, "echo 2 > c.txt && git add c.txt && git commit -qm two && git tag v1");

  CreateReport report;
  auto row = Create({.Slug = "at-commit", .Base = first, .NewBranch = "feature/x"}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Branch, "feature/x");
  EXPECT_EQ(report.Base, first);
  EXPECT_EQ(Git(row->Path, "git rev-parse HEAD"), first);
  row = Create({.Name = "Ünïcode Tag!", .Base = "v1"}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  // The slug is made from Name: the accents go, capitals become small letters, the space turns
  // into a hyphen and the final mark leaves nothing behind. The branch name then follows from the
  // slug.
  EXPECT_EQ(row->Name, "unicode-tag");
  EXPECT_EQ(row->Branch, "orvik/unicode-tag");
  // The suffix ^{commit} has git resolve the tag down to a commit, which is the form the report
  // must hold.
  EXPECT_EQ(report.BaseCommit, Git(repo_, "git rev-parse v1^{commit}"));
}

TEST_F(WorktreeTest, RefusesBadRequestsBeforeReserving) {
  // The path of p2 is not a git repository, so even an empty request for a worktree there is
  // refused.
  store::Project folder = store::testing::NewProject("p2", "folder", box_ / "plain");
  folder.BaseBranch = "";
  ASSERT_TRUE(store_->Projects().CreateProject(ctx_, folder).ok());
  // Gives the new branch case a name that is already taken, which is refused as existing and not
  // as invalid.
  box_.Sh(repo_, "git branch exists");

  struct Case {
    std::string project;
    CreateOptions opts;
    std::string want;
  };
  const std::string invalid = "workspace: invalid request: ";
  // The first groups are wrong by form or in combination, and the later ones only show when the
  // repository or store is asked. An unknown project gives the store's own error, without the
  // "invalid request" prefix.
  const Case cases[] = {
      {"p1", {.Name = "!!!"}, invalid + "the name has no letters or digits"},
      {"p1", {.Slug = "Bad_Slug"}, invalid + "slug \"Bad_Slug\" must match " + std::string(kSlugPattern)},
      {"p1", {.Branch = "a", .PullRequest = PullRequest{1, "", "", false, ""}},
       invalid + "a pull request cannot be combined with a branch, base or new branch"},
      {"p1", {.Base = "main", .Branch = "a"}, invalid + "an existing branch and a base cannot be combined"},
      {"p1", {.Branch = "a", .NewBranch = "b"}, invalid + "an existing branch and a new branch name cannot be combined"},
      {"p2", {}, invalid + box_ / "plain" + " is not a git repository, only a checkout is possible"},
      {"p1", {.Branch = "a..b"}, invalid + "branch \"a..b\" is not a valid branch name"},
      {"p1", {.NewBranch = "refs/heads/x"}, invalid + "new branch \"refs/heads/x\" is not a valid branch name"},
      {"p1", {.NewBranch = "exists"}, "workspace: already exists: branch exists"},
      {"p1", {.Base = "no-such-ref"}, invalid + "base \"no-such-ref\" is not a commit in shop"},
      {"nope", {}, "store: not found"},
  };
  for (const Case& c : cases) {
    auto row = Create(c.opts, nullptr, c.project);
    ASSERT_FALSE(row.ok()) << c.want;
    EXPECT_THAT(row.error().message(), ::testing::StartsWith(c.want));
  }
  EXPECT_TRUE(Rows().empty());
  // The project's folder under trees/ is missing too, so the refusals come before anything is made
  // on disk for the worktree.
  EXPECT_FALSE(std::filesystem::exists(box_ / "trees/shop"));
}

TEST_F(WorktreeTest, SetupScriptDecidesTheStatus) {
  struct Case {
    std::string source;
    std::string settings;
    std::string setup_file;  // .orvik/setup.sh in the repository
    std::string status;
    std::string output;
  };
  // A script that exits with 3 and one that cannot start both end as failed, with standard output
  // and error in one text. A repository script without approval is skipped, yet the status is
  // failed, because setup was wanted and did not run. With no script at all there is nothing to
  // fail.
  const Case cases[] = {
      {"local", R"({"setup":"echo out; echo err >&2; exit 3"})", "", "failed", "out\nerr\n"},
      {"local", R"({"setup":"#!/no/such/interpreter\n"})", "", "failed", "\nsetup could not start: "},
      {"repo", "", "echo repo script\n", "failed",
       "setup skipped: the project's repository scripts changed or were never approved; approve them to run setup\n"},
      {"repo", "", "", "ready", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + c.setup_file);
    if (!c.setup_file.empty()) testsupport::WriteFile(repo_ + "/.orvik/setup.sh", c.setup_file);
    SetSettings(c.source, c.settings);
    CreateReport report;
    // The worktrees of earlier cases stay, so each case needs a slug of its own.
    auto row = Create({.Slug = "s" + std::to_string(n++)}, &report);
    ASSERT_TRUE(row.ok()) << row.error();
    EXPECT_EQ(row->Status, c.status);
    // Only the start is compared, since the text after "setup could not start: " is the reason and
    // not part of the case.
    EXPECT_THAT(report.Output, ::testing::StartsWith(c.output));
    // Keeps one case's script from the next: the last case must find no setup file in the
    // repository.
    std::filesystem::remove(repo_ + "/.orvik/setup.sh");
  }

  // Approving the repository script's hash lets it run.
  testsupport::WriteFile(repo_ + "/.orvik/setup.sh", "echo approved\n");
  // The hash is asked for after the script is written, because approval is bound to its content.
  // Storing that hash in the project's settings is what approves it.
  auto eff = manager_->projects().Effective(ctx_, project_);
  ASSERT_TRUE(eff.ok()) << eff.error();
  SetSettings("repo", R"({"approved_setup_sha256":")" + eff->SetupHash + "\"}");
  CreateReport report;
  auto row = Create({.Slug = "approved"}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Status, "ready");
  EXPECT_EQ(report.Output, "approved\n");
}

TEST_F(WorktreeTest, ForkPullRequestBranchSkipsSetup) {
  // The request below says nothing of a pull request. What marks the branch is its merge setting,
  // which names refs/pull/7/head and not a branch under refs/heads/.
  box_.Sh(repo_, "git branch pr-head && git config branch.pr-head.merge refs/pull/7/head");
  // Either step would show if it ran: the script would turn the status to failed, and copying
  // would add a copy_files note to the output. A ready workspace with the single line below means
  // that both were left out.
  SetSettings("local", R"({"copy_files":["a.txt"],"setup":"exit 1"})");
  CreateReport report;
  auto row = Create({.Slug = "pr", .Branch = "pr-head"}, &report);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Status, "ready");
  EXPECT_EQ(report.Output, "Setup skipped: pull request from a fork\n");
}

}  // namespace
}  // namespace corvane::workspace
