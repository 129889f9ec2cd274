// orvik doctor as a real process in a home folder of its own: with no
// daemon, with a real one (and a workspace whose folder was deleted under
// it), and with a socket that takes connections but never answers. orvik runs from a folder of its own with orvik-session
// beside it; a git wrapper first on PATH prints a chosen version and agent
// stand-ins sit on the login shell's PATH only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/hooks/managed.h"
#include "core/internal/store/store.h"
#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/temp_dir.h"
#include "test_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace proc = corvane::proc;
namespace store = corvane::store;
namespace testsupport = corvane::testsupport;
using orvik_test::Home;
using orvik_test::Ran;

struct Line {
  std::string status, name, detail, fix;
};

// The checks of a printed table, fix lines folded into their check.
std::vector<Line> ParseTable(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  size_t detail_at = 0;
  std::vector<Line> checks;
  for (const std::string& l : lines) {
    if (l.starts_with("      ")) {
      size_t fix = l.find("fix: ");
      if (fix != std::string::npos && fix == detail_at && !checks.empty()) {
        checks.back().fix = l.substr(fix + 5);
        continue;
      }
      if (!checks.empty()) checks.back().detail += "\n" + l;
      continue;
    }
    Line c;
    c.status = l.substr(0, l.find(' '));
    size_t name_end = l.find("  ", 6);
    c.name = l.substr(6, name_end - 6);
    detail_at = l.find_first_not_of(' ', name_end);
    c.detail = detail_at == std::string::npos ? "" : l.substr(detail_at);
    checks.push_back(c);
  }
  return checks;
}

const Line* Find(const std::vector<Line>& checks, const std::string& name) {
  for (const Line& c : checks) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> Names(const std::vector<Line>& checks) {
  std::vector<std::string> names;
  for (const Line& c : checks) names.push_back(c.name);
  return names;
}

void WriteExecutable(const fs::path& path, const std::string& script) {
  testsupport::WriteFile(path, script);
  fs::permissions(path, fs::perms::owner_all);
}

class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // orvik is linked, not copied or symbolically linked: the check
    // resolves the running executable, and orvik-session must sit beside
    // that. A folder beside the build's orvik is on the same file system.
    fs::create_hard_link(ORVIK_BIN, bin_ / "orvik");
    fs::create_symlink(ORVIK_SESSION_BIN, bin_ / "orvik-session");

    fs::path agents = home_.dir / "agents";
    fs::create_directories(agents);
    WriteExecutable(agents / "claude", "#!/bin/sh\n");
    WriteExecutable(agents / "codex", "#!/bin/sh\n");
    std::string profile = "export PATH=" + agents.string() + ":/usr/bin:/bin\n";
    testsupport::WriteFile(home_.dir / ".bash_profile", profile);
    testsupport::WriteFile(home_.dir / ".profile", profile);
    Git("git version 2.39.5");
  }


  // A git first on PATH that prints version_line.
  void Git(const std::string& version_line) {
    fs::create_directories(home_.dir / "gitwrap");
    WriteExecutable(home_.dir / "gitwrap" / "git", "#!/bin/sh\necho '" + version_line + "'\n");
  }

  Ran Doctor(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "doctor");
    proc::Command cmd = home_.Command(args, {"PATH=" + (home_.dir / "gitwrap").string() + ":" + getenv("PATH")});
    cmd.args[0] = bin_ / "orvik";
    return testsupport::RunProgram(cmd, 120s);
  }

  Home home_;
  testsupport::TempDir bin_{fs::path(ORVIK_BIN).parent_path().string()};
};

TEST_F(DoctorTest, WithoutDaemon) {
  Ran r = Doctor();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  auto checks = ParseTable(r.out);
  EXPECT_EQ(Names(checks),
            (std::vector<std::string>{"channel", "orvikd", "orvik", "orvik-session", "terminfo", "git", "shell",
                                      "agent claude", "agent codex", "claude hooks", "worktrees", "forge", "usage"}))
      << r.out;
  const Line* daemon = Find(checks, "orvikd");
  ASSERT_NE(daemon, nullptr);
  EXPECT_EQ(daemon->status, "warn");
  EXPECT_TRUE(daemon->detail.starts_with("not running: ")) << daemon->detail;
  EXPECT_EQ(daemon->fix, "any command that needs it starts it, for example orvik ls; the log is " + home_.Log().string());
  for (const char* name : {"worktrees", "usage"}) {
    ASSERT_NE(Find(checks, name), nullptr) << name;
    EXPECT_EQ(Find(checks, name)->detail, "not checked: orvikd is not running");
  }
  EXPECT_EQ(Find(checks, "forge")->detail, "not checked: daemon not running");
  EXPECT_EQ(Find(checks, "channel")->detail, "dev");
  EXPECT_EQ(Find(checks, "orvik-session")->status, "ok");
  // No terminfo tree ships beside the build's programs: nothing to install,
  // and nothing to fix.
  const Line* terminfo = Find(checks, "terminfo");
  EXPECT_EQ(terminfo->status, "ok");
  EXPECT_EQ(terminfo->detail, "no xterm-ghostty to install; sessions use xterm-256color");
  EXPECT_EQ(terminfo->fix, "");
  EXPECT_EQ(Find(checks, "git")->detail, "git version 2.39.5");
  // The stand-ins are found on the login shell's PATH, which this test's
  // own PATH does not share.
  EXPECT_EQ(Find(checks, "agent claude")->status, "ok");
  EXPECT_EQ(Find(checks, "agent claude")->detail, (home_.dir / "agents" / "claude").string());
  EXPECT_EQ(Find(checks, "claude hooks")->detail, "not installed; Claude sessions show no status");

  // Nothing was started or left behind.
  EXPECT_FALSE(fs::exists(home_.Socket()));
  EXPECT_FALSE(fs::exists(home_.Lock()));
}

TEST_F(DoctorTest, WithDaemon) {
  home_.StartDaemon();
  auto hooks = corvane::hooks::InstallClaude("", "/gone/orvik");
  ASSERT_TRUE(hooks.ok()) << hooks.error();
  testsupport::WriteFile(home_.dir / ".claude" / "settings.json", *hooks);
  fs::create_directories(home_.dir / ".codex");
  Git("git version 2.29.9");

  Ran r = Doctor();
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto checks = ParseTable(r.out);
  const Line* daemon = Find(checks, "orvikd");
  ASSERT_NE(daemon, nullptr) << r.out;
  EXPECT_EQ(daemon->status, "ok") << daemon->detail;
  EXPECT_TRUE(std::regex_match(daemon->detail, std::regex(R"(running \S+, protocol \d+\.\d+, mode detached)")))
      << daemon->detail;
  const Line* git = Find(checks, "git");
  ASSERT_NE(git, nullptr);
  EXPECT_EQ(git->status, "fail");
  EXPECT_EQ(git->detail, "git version 2.29.9");
  EXPECT_EQ(git->fix, "install git 2.30 or newer");
  const Line* claude = Find(checks, "claude hooks");
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->status, "fail");
  EXPECT_EQ(claude->detail, "/gone/orvik does not exist; every Claude hook fails");
  EXPECT_EQ(claude->fix,
            "run `orvik hooks install` from the stable app, or `orvik hooks install --command <orvik>` to point "
            "hooks at this dev build");
  const Line* codex = Find(checks, "codex hooks");
  ASSERT_NE(codex, nullptr);
  EXPECT_EQ(codex->detail, "not installed; Codex sessions show no status");
  const Line* shell = Find(checks, "shell");
  ASSERT_NE(shell, nullptr);
  EXPECT_TRUE(shell->detail.ends_with("variables captured by orvikd")) << shell->detail;
  const Line* disk = Find(checks, "full disk access");
  ASSERT_NE(disk, nullptr) << r.out;
  EXPECT_EQ(disk->status, "ok");
  EXPECT_EQ(disk->detail, "could not be checked");
  // The daemon's default host, not yet set up.
  const Line* forge = Find(checks, "forge github.com");
  ASSERT_NE(forge, nullptr) << r.out;
  EXPECT_EQ(forge->status, "ok") << forge->detail;
  EXPECT_NE(Find(checks, "worktrees"), nullptr);
  EXPECT_NE(Find(checks, "usage"), nullptr);

  // The JSON report lists the same checks in the same order, and still
  // ends with status 1.
  Ran j = Doctor({"--json"});
  EXPECT_EQ(j.exit_code, 1) << j.out << j.err;
  std::vector<std::string> json_names;
  std::regex name_re("\"name\": \"([^\"]*)\"");
  for (auto it = std::sregex_iterator(j.out.begin(), j.out.end(), name_re); it != std::sregex_iterator(); ++it) {
    json_names.push_back((*it)[1]);
  }
  EXPECT_EQ(json_names, Names(checks)) << j.out;
  EXPECT_NE(j.out.find("\\u003corvik\\u003e"), std::string::npos) << j.out;
}

TEST_F(DoctorTest, DeletedWorkspaceFolderIsAWorktreesWarning) {
  // A repository with two worktrees under the project's root: fox, which
  // a workspace records, and stray, which none does.
  testsupport::WriteFile(home_.dir / ".gitconfig",
                         "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
  fs::path root = fs::canonical(home_.dir);
  proc::Command sh;
  sh.args = {"/bin/sh", "-c",
             "git init -q repo && cd repo && echo one > a.txt && git add a.txt && git commit -qm one && "
             "git worktree add -q -b orvik/fox ../trees/fox && git worktree add -q -b stray ../trees/stray"};
  sh.dir = root;
  sh.env = home_.Env();
  Ran git = testsupport::RunProgram(sh);
  ASSERT_EQ(git.exit_code, 0) << git.err;

  fs::create_directories(home_.State());
  fs::permissions(home_.State(), fs::perms::owner_all);
  {
    auto ctx = corvane::ctx::Background();
    auto st = store::Store::Open(ctx, (home_.State() / "corvane.db").string());
    ASSERT_TRUE(st.ok()) << st.error();
    store::Project p;
    p.ID = "p1";
    p.Name = "shop";
    p.Path = root / "repo";
    p.BaseBranch = "main";
    p.WorktreeRoot = root / "trees";
    p.WorkspaceDefault = "worktree";
    p.ConfigSource = "local";
    p.CreatedAt = corvane::clock::Now();
    ASSERT_TRUE(st->Projects().CreateProject(ctx, p).ok());
    store::Workspace w;
    w.ID = "w-fox";
    w.ProjectID = "p1";
    w.Kind = "worktree";
    w.Name = "fox";
    w.Path = root / "trees" / "fox";
    w.Branch = "orvik/fox";
    w.Status = "ready";
    w.CreatedAt = corvane::clock::Now();
    w.CreatedBranch = true;
    ASSERT_TRUE(st->Workspaces().CreateWorkspace(ctx, w).ok());
  }
  home_.StartDaemon();
  // The folder goes while the daemon runs; doctor's reconciliation finds it.
  fs::remove_all(root / "trees" / "fox");

  Ran r = Doctor();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  auto checks = ParseTable(r.out);
  const Line* worktrees = Find(checks, "worktrees");
  ASSERT_NE(worktrees, nullptr) << r.out;
  EXPECT_EQ(worktrees->status, "warn");
  std::string fox = (root / "trees" / "fox").string(), stray = (root / "trees" / "stray").string();
  EXPECT_EQ(worktrees->detail, "orphaned fox (" + fox + "); unknown " + stray);
  EXPECT_EQ(worktrees->fix, "orvik ws rm w-fox; git worktree remove " + stray);
  // The report keeps its order with the daemon's checks done beside the
  // local ones.
  EXPECT_EQ(Names(checks), (std::vector<std::string>{"channel", "orvikd", "orvik", "orvik-session", "terminfo", "git",
                                                     "shell", "agent claude", "agent codex", "claude hooks",
                                                     "worktrees", "forge github.com", "usage", "full disk access"}))
      << r.out;
  EXPECT_TRUE(Find(checks, "shell")->detail.ends_with("variables captured by orvikd")) << r.out;

  // The workspace stays recorded, now orphaned, until the user removes it.
  Ran again = Doctor();
  auto later = ParseTable(again.out);
  const Line* still = Find(later, "worktrees");
  ASSERT_NE(still, nullptr) << again.out;
  EXPECT_EQ(still->detail, worktrees->detail);
}

TEST_F(DoctorTest, DaemonThatNeverAnswers) {
  // A socket that takes connections into its backlog and never replies.
  fs::create_directories(home_.Run());
  fs::permissions(home_.Run(), fs::perms::owner_all);
  corvane::sys::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, home_.Socket().c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << strerror(errno);
  ASSERT_EQ(listen(fd.get(), 16), 0) << strerror(errno);

  auto start = std::chrono::steady_clock::now();
  Ran r = Doctor();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  auto checks = ParseTable(r.out);
  const Line* daemon = Find(checks, "orvikd");
  ASSERT_NE(daemon, nullptr) << r.out;
  EXPECT_EQ(daemon->status, "warn");
  EXPECT_TRUE(daemon->detail.starts_with("not running: ")) << daemon->detail;
  EXPECT_EQ(Find(checks, "worktrees")->detail, "not checked: orvikd is not running");
  // The dial's 2 s, git's 5 s and the capture's 5 s bound the run; the
  // rest is slack for a loaded machine.
  EXPECT_LT(took, 60s);
}

TEST_F(DoctorTest, BadInputsBecomeChecks) {
  home_.Config("[agents.claude\ncommand = ");
  auto hooks = corvane::hooks::InstallClaude("", "/usr/bin/true");
  ASSERT_TRUE(hooks.ok()) << hooks.error();
  // A managed entry whose program is a bare name: searched on no PATH.
  std::string bare = std::regex_replace(*hooks, std::regex("/usr/bin/true"), "true");
  testsupport::WriteFile(home_.dir / ".claude" / "settings.json", bare);
  Git("no digits here");

  Ran r = Doctor();
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  auto checks = ParseTable(r.out);
  const Line* config = Find(checks, "config");
  ASSERT_NE(config, nullptr) << r.out;
  EXPECT_EQ(config->status, "fail");
  EXPECT_EQ(config->fix, "fix " + (home_.dir / "config" / "corvane" / "config.toml").string());
  EXPECT_EQ(Find(checks, "agent claude"), nullptr);
  const Line* claude = Find(checks, "claude hooks");
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->status, "fail");
  EXPECT_EQ(claude->detail, "true does not exist; every Claude hook fails");
  const Line* git = Find(checks, "git");
  ASSERT_NE(git, nullptr);
  EXPECT_EQ(git->status, "fail");
  EXPECT_EQ(git->detail, "cannot read the version from no digits here");
  EXPECT_EQ(git->fix, "");
}

TEST_F(DoctorTest, HangingShellAndGitAreCutOff) {
  std::string hang = "sleep 60\n";
  testsupport::WriteFile(home_.dir / ".bash_profile", hang);
  testsupport::WriteFile(home_.dir / ".profile", hang);
  WriteExecutable(home_.dir / "gitwrap" / "git", "#!/bin/sh\nsleep 60\n");

  Ran r = Doctor();
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  auto checks = ParseTable(r.out);
  const Line* shell = Find(checks, "shell");
  ASSERT_NE(shell, nullptr) << r.out;
  EXPECT_EQ(shell->status, "warn");
  EXPECT_EQ(shell->fix,
            "make the shell's startup files finish quickly without a terminal; sessions fall back to orvikd's own "
            "environment");
  const Line* git = Find(checks, "git");
  ASSERT_NE(git, nullptr);
  EXPECT_EQ(git->status, "fail");
  EXPECT_TRUE(git->detail.starts_with("git not found: ")) << git->detail;
  EXPECT_EQ(git->fix, "install git 2.30 or newer");
}

TEST_F(DoctorTest, HangingShellWithDaemonReportsTheCaptureHere) {
  home_.StartDaemon();
  // From now on the login shell hangs, here and in the daemon alike. The
  // daemon is asked while the capture here runs; its answer must not hide
  // the failure here.
  std::string hang = "sleep 60\n";
  testsupport::WriteFile(home_.dir / ".bash_profile", hang);
  testsupport::WriteFile(home_.dir / ".profile", hang);

  auto start = std::chrono::steady_clock::now();
  Ran r = Doctor();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  auto checks = ParseTable(r.out);
  const Line* shell = Find(checks, "shell");
  ASSERT_NE(shell, nullptr) << r.out;
  EXPECT_EQ(shell->status, "warn");
  EXPECT_EQ(shell->detail.find("orvikd could not capture it"), std::string::npos) << shell->detail;
  EXPECT_EQ(shell->fix,
            "make the shell's startup files finish quickly without a terminal; sessions fall back to orvikd's own "
            "environment");
  const Line* daemon = Find(checks, "orvikd");
  ASSERT_NE(daemon, nullptr);
  EXPECT_EQ(daemon->status, "ok") << daemon->detail;
  // The daemon's capture and the one here are each cut off at 5 s; the
  // rest is slack for a loaded machine.
  EXPECT_LT(took, 60s);
}

TEST_F(DoctorTest, UnusablePathsGiveOneCheck) {
  proc::Command cmd = home_.Command({"doctor"}, {"ORVIK_CHANNEL=nightly"});
  cmd.args[0] = bin_ / "orvik";
  Ran r = testsupport::RunProgram(cmd, 60s);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "fail  paths  ORVIK_CHANNEL: unknown channel \"nightly\" (want \"stable\" or \"dev\")\n");
}

}  // namespace
