// The script runner, setup runs and the environment of scripts, on real
// repositories, a real store, a real event log and real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/internal/eventlog/log.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/store/test_store.h"
#include "core/internal/strfmt/json.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/script_env.h"
#include "core/internal/workspace/test_world.h"

namespace corvane::workspace {
namespace {

class ScriptTest : public ManagerTestBase {
 protected:
  void SetUp() override {
    OpenWorld();
    // A fatal assertion inside OpenWorld returns only from that helper, so SetUp has to stop by
    // itself before it uses the store and the bus.
    if (HasFatalFailure()) return;
    NewManager(std::chrono::minutes(10));
  }

  // emplace destroys the current manager before making the next one over the same store and bus,
  // so a test can change the time limit and keep its project.
  void NewManager(clock::Duration setup_timeout) {
    manager_.emplace(Config{.Store = &*store_,
                            .Bus = &*bus_,
                            .Env = [this] { return box_.PlainEnv(); },
                            .RunDir = box_ / "run",
                            .SetupTimeout = setup_timeout});
  }

  void SetSetup(const std::string& script) {
    std::string json;
    // The script is escaped as a JSON string, so its quotes and backslashes reach the shell
    // unchanged.
    strfmt::AppendJSONString(json, script);
    project_.Settings = R"({"setup":)" + json + "}";
    ASSERT_TRUE(store_->Projects().UpdateProject(ctx_, project_).ok());
  }

  // A failing setup script still yields a row, with status "failed"; only a failed creation gives
  // the empty row. EXPECT is used because ASSERT cannot return from a function that has a result.
  store::Workspace Create(CreateReport* report, const std::string& slug = "w1") {
    auto row = manager_->creation().CreateWorktree(ctx_, "p1", CreateOptions{.Slug = slug}, report);
    EXPECT_TRUE(row.ok()) << row.error();
    return row.ok() ? *row : store::Workspace{};
  }

  std::vector<eventlog::Event> Records() {
    auto all = log_->Since(0);
    EXPECT_TRUE(all.ok());
    std::vector<eventlog::Event> out;
    for (auto& e : *all) {
      if (e.Type == "workspace.script") out.push_back(e);
    }
    return out;
  }

  bool RunFolderEmpty() { return std::filesystem::is_empty(box_ / "run"); }
};

TEST_F(ScriptTest, FailedSetupThenFixedSetupRun) {
  SetSetup("echo out; echo err >&2; exit 3");
  CreateReport report;
  store::Workspace row = Create(&report);
  EXPECT_EQ(row.Status, "failed");
  EXPECT_EQ(report.Output, "out\nerr\n");
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].Payload, R"({"script":"setup","exit_code":3,"timed_out":false,"output":"out\nerr\n"})");
  EXPECT_EQ(Records()[0].Workspace, row.ID);
  EXPECT_EQ(Records()[0].Project, "p1");
  EXPECT_EQ(Records()[0].Session, "");

  // The script reports its own folder and variables, which checks cmd.dir and State::Env from
  // inside the process. The branch is the default prefix "orvik" plus the slug "w1".
  SetSetup("echo fixed in \"$PWD\" for $ORVIK_WORKSPACE on $ORVIK_BRANCH");
  store::Workspace after;
  std::string output;
  // An errs::Error is true when it holds a failure, so ASSERT_FALSE demands success.
  ASSERT_FALSE(manager_->scripts().RunSetup(ctx_, row.ID, &after, &output));
  EXPECT_EQ(after.Status, "ready");
  EXPECT_EQ(output, "fixed in " + row.Path + " for " + row.ID + " on orvik/w1\n");
  // One record comes from the creation and one from RunSetup.
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_TRUE(RunFolderEmpty());
}

TEST_F(ScriptTest, TimeOutKillsTheWholeGroup) {
  NewManager(std::chrono::seconds(1));
  const std::string pids = box_ / "pids";
  // Two background children write down their pids while the last sleep keeps the script running
  // past the limit. A kill that hit the inner sleep but spared its subshell would let "late" be
  // written.
  SetSetup("sleep 600 & echo $! > " + pids + "; (sleep 600; echo late) & echo $! >> " + pids +
           "; echo started; sleep 600");
  CreateReport report;
  store::Workspace row = Create(&report);
  EXPECT_EQ(row.Status, "failed");
  // The script's own newline is followed by the one that starts the runner's note, hence the blank
  // line.
  EXPECT_EQ(report.Output, "started\n\nsetup timed out after 1s");
  std::ifstream in(pids);
  std::vector<int> children;
  for (int pid; in >> pid;) children.push_back(pid);
  ASSERT_EQ(children.size(), 2u);
  for (int pid : children) {
    EXPECT_TRUE(testsupport::WaitUntil("background child gone", [&] {
      // Signal 0 only asks whether the pid exists, and it still succeeds for a zombie. A killed
      // child can stay one until it is reaped, so state Z counts as gone, as does a stat file that
      // has vanished in between.
      if (kill(pid, 0) != 0) return true;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      return text.empty() || text.find(") Z") != std::string::npos;
    }));
  }
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Payload,
            R"({"script":"setup","exit_code":-1,"timed_out":true,"output":"started\n\nsetup timed out after 1s"})");
  EXPECT_TRUE(RunFolderEmpty());
}

TEST_F(ScriptTest, InvalidUTF8AndLongOutputAreRepaired) {
  // The shell's printf turns \377 into the byte 0xFF, which is never valid in UTF-8. The 100000
  // x's after it exceed kOutputMax, so the tail holds nothing else.
  SetSetup("printf 'a\\377b\\n'; head -c 100000 /dev/zero | tr '\\0' x");
  CreateReport report;
  Create(&report);
  ASSERT_EQ(report.Output.size(), kOutputMax);
  EXPECT_EQ(report.Output, std::string(kOutputMax, 'x'));

  SetSetup("printf 'a\\377\\376b'");
  Create(&report, "w2");
  // Two neighbouring invalid bytes become a single U+FFFD. The literal is split because "\xBD"
  // would otherwise take the b as another hex digit.
  EXPECT_EQ(report.Output, "a\xEF\xBF\xBD" "b");
}

TEST_F(ScriptTest, RunSetupRefusals) {
  store::Workspace row = Create(nullptr);
  store::Workspace after;
  std::string output;
  errs::Error err = manager_->scripts().RunSetup(ctx_, row.ID, &after, &output);
  EXPECT_EQ(err.message(), "workspace: invalid request: project shop has no setup script");

  // The same request that was just refused now succeeds, because only a failed workspace may
  // become ready without a script. No script ran, so no record is expected.
  row.Status = "failed";
  ASSERT_FALSE(store_->Workspaces().UpdateWorkspace(ctx_, row));
  ASSERT_FALSE(manager_->scripts().RunSetup(ctx_, row.ID, &after, &output));
  EXPECT_EQ(after.Status, "ready");
  EXPECT_EQ(output, "");
  EXPECT_TRUE(Records().empty());

  for (std::string status : {"orphaned", "removing"}) {
    row.Status = status;
    ASSERT_FALSE(store_->Workspaces().UpdateWorkspace(ctx_, row));
    // With a setup script in place, the status is the only reason left for a refusal.
    SetSetup("true");
    err = manager_->scripts().RunSetup(ctx_, row.ID, &after, &output);
    EXPECT_EQ(err.message(), "workspace: invalid request: workspace w1 is " + status);
  }
  // An unknown id brings back the store's own error, without the "invalid request" prefix.
  EXPECT_EQ(manager_->scripts().RunSetup(ctx_, "nope", &after, &output).message(), "store: not found");
}

TEST_F(ScriptTest, EnvironmentOfAScript) {
  store::Workspace row = Create(nullptr);
  auto env = manager_->Env(ctx_, row, "");
  ASSERT_TRUE(env.ok()) << env.error();
  // An optional without a value does not equal "", so this also checks that the variable is set,
  // though empty, for a script.
  EXPECT_EQ(shellenv::Lookup(*env, "ORVIK_SESSION"), "");
  EXPECT_EQ(shellenv::Lookup(*env, "ORVIK_WORKSPACE_PATH"), row.Path);
  EXPECT_EQ(shellenv::Lookup(*env, "ORVIK_PROJECT_PATH"), repo_);
  EXPECT_TRUE(shellenv::Lookup(*env, "SHELL").has_value());
  std::string path = *shellenv::Lookup(*env, "PATH");
  // The plain PATH has no orvik program, so the test program's folder was put before it;
  // WithOrvikOnPath leaves the new PATH as the last entry.
  EXPECT_TRUE(path.ends_with(":/usr/bin:/bin")) << path;
  EXPECT_EQ(env->back(), "PATH=" + path);
}

TEST(ScriptEnvTest, OrvikOnPath) {
  testsupport::TempDir dir;
  dir.Write("exec/orvik", "");
  chmod((dir / "exec/orvik").c_str(), 0755);
  dir.Write("plain/orvik", "");
  // A folder named orvik passes the execute-bit test but is no regular file, so it must not count.
  dir.Mkdir("folder/orvik");
  char exe[4096];
  ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
  std::string own = std::filesystem::path(exe).parent_path();

  // The last PATH entry decides: here it finds the program, so even the duplicate stays.
  shellenv::Env has = {"PATH=/bin", "A=1", "PATH=" + dir / "exec"};
  EXPECT_EQ(WithOrvikOnPath(has, log::Logger()), has);
  // The reverse case: the first PATH would find the program, but the last one does not. Both
  // entries go and a single one is added at the end, built from the last value.
  shellenv::Env lacks = {"PATH=" + dir / "exec", "PATH=" + dir / "plain" + ":" + dir / "folder", "SHELL="};
  EXPECT_EQ(WithOrvikOnPath(lacks, log::Logger()),
            (shellenv::Env{"SHELL=", "PATH=" + own + ":" + dir / "plain" + ":" + dir / "folder"}));
  EXPECT_EQ(WithOrvikOnPath({"A=1"}, log::Logger()), (shellenv::Env{"A=1", "PATH=" + own}));
}

}  // namespace
}  // namespace corvane::workspace
