/*
 * Drives a Watcher with real folders, a real task loop and real git, and checks which keys are
 * notified and how often. Running ties watcher and loop together: its callback appends the key to
 * notified_ on the loop's thread and wakes WaitFor, which waits for a total count. That nothing
 * comes is shown by WaitFor reaching its limit, so those checks cost their full time. Debounces
 * are short where a notification is awaited and long where a change has to stay pending.
 */
#include "core/internal/gitwatch/watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/internal/loop/task_loop.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::gitwatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A watcher on a task loop of its own that records each notification.
class Running {
 public:
  explicit Running(clock::Duration debounce, log::Logger logger = log::Logger())
      : w_(logger, debounce, [this](const std::string& key) {
          std::lock_guard lock(mu_);
          notified_.push_back(key);
          cv_.notify_all();
        }) {
    auto tasks = loop::TaskLoop::Start(1);
    EXPECT_TRUE(tasks.ok()) << tasks.error();
    tasks_ = std::move(*tasks);
    w_.Start(*tasks_);
  }
  // Has to stop first: mu_, cv_ and notified_ are declared after w_ and so are destroyed before
  // it, while the callback uses all three.
  ~Running() { Stop(); }

  void Stop() {
    w_.Stop();
    tasks_->Stop();
  }
  void StopLoopFirst() {
    tasks_->Stop();
    w_.Stop();
  }

  Watcher& w() { return w_; }

  // Waits for the n-th notification (counting from 1).
  bool WaitFor(size_t n, clock::Duration limit = 10s) {
    // At the limit this returns the condition's value; n counts from the start of the test, not
    // from the last call.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return notified_.size() >= n; });
  }

  std::vector<std::string> Notified() {
    std::lock_guard lock(mu_);
    return notified_;
  }

 private:
  // Declared before w_ so that the loop outlives the watcher, which holds a pointer to it.
  std::unique_ptr<loop::TaskLoop> tasks_;
  Watcher w_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> notified_;
};

// Making a new name is what the watcher sees; writing to an existing file is not in its event
// mask, so the tests pick fresh names.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

proc::Outcome RunGit(std::vector<std::string> args) {
  proc::Command cmd;
  cmd.args = std::move(args);
  return testsupport::RunProgram(cmd);
}

TEST(Watcher, ABurstOfChangesIsOneNotification) {
  testsupport::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "git";
  fs::create_directories(dir);
  Running r(500ms);
  r.w().Watch("ws", dir);
  r.w().Watch("ws", dir);  // again: nothing more
  // Ten files in about 100 ms, well inside the debounce of 500 ms and the cap of 2 s.
  for (int i = 0; i < 10; i++) {
    Touch(dir / ("f" + std::to_string(i)));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(r.WaitFor(1));
  // Quiet now: no second notification comes.
  EXPECT_FALSE(r.WaitFor(2, 1s));
  EXPECT_EQ(r.Notified(), std::vector<std::string>{"ws"});

  // The next burst is notified again.
  fs::remove(dir / "f0");
  ASSERT_TRUE(r.WaitFor(2));
}

TEST(Watcher, ABurstThatNeverQuietsIsStillNotified) {
  testsupport::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "git";
  fs::create_directories(dir);
  Running r(100ms);
  r.w().Watch("ws", dir);
  // Changes every 30 ms for 2 s: never quiet for a debounce, yet notified
  // at least every four debounces.
  auto end = std::chrono::steady_clock::now() + 2s;
  for (int i = 0; std::chrono::steady_clock::now() < end; i++) {
    Touch(dir / ("lock" + std::to_string(i % 3)));
    fs::remove(dir / ("lock" + std::to_string(i % 3)));
    std::this_thread::sleep_for(30ms);
  }
  // The cap is 400 ms here, so 2 s leave room for about four notifications; asking for two allows
  // for a slow machine.
  EXPECT_GE(r.Notified().size(), 2u);
}

TEST(Watcher, KeysAreNotifiedApartAndSharedFoldersBoth) {
  testsupport::TempDir tmp;
  fs::path a = fs::path(tmp.path()) / "a", b = fs::path(tmp.path()) / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // The kernel follows the link to the same inode and returns the same watch descriptor, so a and
  // a2 share one entry in Inotify.
  fs::create_directory_symlink(a, fs::path(tmp.path()) / "also-a");
  Running r(100ms);
  r.w().Watch("a", a);
  r.w().Watch("b", b);
  r.w().Watch("a2", fs::path(tmp.path()) / "also-a");  // the same inode as a
  Touch(a / "x");
  Touch(b / "x");
  ASSERT_TRUE(r.WaitFor(3));
  auto got = r.Notified();
  // Keys may come due on different timer runs, so their order is not fixed.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "a2", "b"}));

  // Forgetting one key of a shared folder keeps the other watched.
  r.w().Forget("a2");
  Touch(a / "y");
  ASSERT_TRUE(r.WaitFor(4));
  EXPECT_EQ(r.Notified().back(), "a");
}

TEST(Watcher, ForgetDropsAPendingChange) {
  testsupport::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "git";
  fs::create_directories(dir);
  Running r(3s);
  r.w().Watch("ws", dir);
  Touch(dir / "x");
  std::this_thread::sleep_for(200ms);  // read, not yet due
  r.w().Forget("ws");
  // Waits past the 3 s at which the change would have been notified.
  EXPECT_FALSE(r.WaitFor(1, 4s));
}

TEST(Watcher, AFolderThatGoesIsNotifiedOnceAndNoLongerWatched) {
  testsupport::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "git";
  fs::create_directories(dir);
  Running r(100ms);
  r.w().Watch("ws", dir);
  fs::remove_all(dir);
  ASSERT_TRUE(r.WaitFor(1));
  EXPECT_FALSE(r.WaitFor(2, 500ms));

  // Made again at the same place: nothing until watched anew.
  fs::create_directories(dir);
  Touch(dir / "x");
  // The new folder is a new inode, and the old watch went with the old one.
  EXPECT_FALSE(r.WaitFor(2, 500ms));
  // The same path is accepted because the watcher dropped its entry when the folder went.
  r.w().Watch("ws", dir);
  Touch(dir / "y");
  ASSERT_TRUE(r.WaitFor(2));
}

TEST(Watcher, AMovedFolderIsGoneUntilWatchedAtItsNewPlace) {
  testsupport::TempDir tmp;
  fs::path dir = fs::path(tmp.path()) / "git";
  fs::path moved = fs::path(tmp.path()) / "moved";
  fs::create_directories(dir);
  Running r(100ms);
  r.w().Watch("ws", dir);
  fs::rename(dir, moved);
  ASSERT_TRUE(r.WaitFor(1));
  // A kernel watch follows the inode through a rename, so this would still be seen had Inotify not
  // removed it.
  Touch(moved / "x");
  EXPECT_FALSE(r.WaitFor(2, 500ms));
  r.w().Watch("ws", moved);
  Touch(moved / "y");
  ASSERT_TRUE(r.WaitFor(2));
}

TEST(Watcher, FoldersThatCannotBeWatchedAreLoggedAndSkipped) {
  testsupport::TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "file";
  Touch(file);
  std::string lines;
  std::mutex mu;
  log::Logger logger(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        lines += line;
      },
      log::Level::kDebug);
  Running r(100ms, logger);
  r.w().Watch("missing", fs::path(tmp.path()) / "nope");
  r.w().Watch("file", file);
  // Making the path later does not help: a failed Watch is not retried by itself.
  Touch(fs::path(tmp.path()) / "nope");
  EXPECT_FALSE(r.WaitFor(1, 500ms));
  std::lock_guard lock(mu);
  EXPECT_NE(lines.find(R"("level":"DEBUG","msg":"watch git directory","dir":")" + tmp.path() + "/nope\""),
            std::string::npos)
      << lines;
  // IN_ONLYDIR makes the kernel refuse a plain file with this reason.
  EXPECT_NE(lines.find("/file\",\"err\":\"watch " + file.string() + ": not a directory\""), std::string::npos)
      << lines;
}

// What git itself does to a worktree's git directory on a commit is seen.
TEST(Watcher, ACommitInAWorktreeIsSeen) {
  testsupport::TempDir tmp;
  std::string repo = tmp.path() + "/repo";
  auto git = [&](std::vector<std::string> args) {
    // git needs a name and email to commit, which the machine may not have set.
    std::vector<std::string> argv = {"git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@t"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunGit(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  fs::create_directories(repo);
  git({"init", "-q", "-b", "main"});
  git({"commit", "-q", "--allow-empty", "-m", "one"});
  git({"worktree", "add", "-q", "-b", "feature", tmp.path() + "/wt"});
  // Started after the setup, whose own changes would otherwise be notified too.
  Running r(100ms);
  r.w().Watch("wt", repo + "/.git/worktrees/wt");
  Touch(fs::path(tmp.path()) / "wt" / "new");
  std::string wt = tmp.path() + "/wt";
  // Staging writes index.lock beside the worktree's index and renames it into place, all in the
  // watched directory.
  auto r2 = RunGit({"git", "-C", wt, "add", "new"});
  ASSERT_EQ(r2.exit_code, 0) << r2.err;
  ASSERT_TRUE(r.WaitFor(1));
  EXPECT_EQ(r.Notified(), std::vector<std::string>{"wt"});
}

TEST(Watcher, StopsWhileIdleWhicheverStopsFirstAndOnlyKeepsBooksAfter) {
  for (bool loop_first : {false, true}) {
    SCOPED_TRACE(loop_first ? "task loop first" : "watcher first");
    testsupport::TempDir tmp;
    Running r(1s);
    r.w().Watch("ws", tmp.path());
    if (loop_first) {
      r.StopLoopFirst();
    } else {
      r.Stop();
    }
    // sys_ is null by now, so Watch returns without recording the key.
    r.w().Watch("other", tmp.path());
    Touch(fs::path(tmp.path()) / "new");
    r.w().Forget("ws");
    EXPECT_TRUE(r.Notified().empty());
  }
}

}  // namespace
}  // namespace corvane::gitwatch
