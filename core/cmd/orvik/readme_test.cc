// The README's commands, read from README.md itself and typed as written
// into a shell on a terminal, as a newcomer on a fresh machine types them:
// in a second terminal, while `orvik daemon` runs in the foreground as
// scripts/run leaves it, the set-up's PATH step at the top of a checkout
// whose path has spaces, in a home folder with no .local yet, then the
// first-use commands in a git checkout. The programs are the build's, laid
// out as the build lays them out and reached only as the README reaches
// them. Every command of a marked block needs a check here, and every
// check a command, so that the two cannot drift apart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/pty.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "test_home.h"

namespace {

using namespace std::chrono_literals;
using orvik_test::Home;
namespace fs = std::filesystem;
namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;

// Starting a session, or the doctor's login shell, under the sanitizers on
// a machine busy with other tests.
constexpr corvane::clock::Duration kStepLimit = 60s;

// The line right above each block of commands this test runs.
constexpr std::string_view kMarker = "<!-- run as written by the readme test (core/cmd/orvik/readme_test.cc) -->";

// The lines of every ```sh block right below kMarker, block by block.
std::vector<std::vector<std::string>> MarkedBlocks(const std::string& readme) {
  std::vector<std::vector<std::string>> blocks;
  std::istringstream in(readme);
  enum { kText, kMarked, kBlock } state = kText;
  for (std::string line; std::getline(in, line);) {
    if (state == kText) {
      if (line == kMarker) state = kMarked;
    } else if (state == kMarked) {
      EXPECT_EQ(line, "```sh") << "the marker stands right above its block";
      blocks.emplace_back();
      state = kBlock;
    } else if (line == "```") {
      state = kText;
    } else {
      blocks.back().push_back(line);
    }
  }
  EXPECT_EQ(state, kText) << "a marked block is not closed";
  return blocks;
}

// A line without its comment and the spaces before it.
std::string CommandOf(const std::string& line) {
  std::string cmd = line.substr(0, line.find(" #"));
  cmd.erase(cmd.find_last_not_of(' ') + 1);
  return cmd;
}

// The lines of a terminal's output, carriage returns dropped.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// An interactive bash on a terminal of its own, without start-up files,
// whose prompt tells the status of the command before it.
class Shell {
 public:
  explicit Shell(std::vector<std::string> env)
      : pty_({"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"}, WithPrompt(std::move(env)), 200, 50) {
    EXPECT_TRUE(pty_.ReadUntil(kPromptEnd)) << pty_.Output();
  }

  // Types line and Enter, with what was read so far forgotten.
  void Enter(const std::string& line) {
    pty_.ClearOutput();
    pty_.Write(line + "\r");
  }
  void Type(std::string_view keys) { pty_.Write(keys); }
  bool See(std::string_view text) { return pty_.ReadUntil(text, kStepLimit); }
  // The status of the command entered last, once the prompt is back.
  std::optional<int> Status() {
    if (!See(kPromptEnd)) return std::nullopt;
    const std::string& out = pty_.Output();
    size_t at = out.rfind(kPromptStart);
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(out.substr(at + kPromptStart.size()));
  }
  // Enters line and waits for its status.
  std::optional<int> Run(const std::string& line) {
    Enter(line);
    return Status();
  }
  const std::string& Output() const { return pty_.Output(); }

 private:
  static constexpr std::string_view kPromptStart = "[status ";
  static constexpr std::string_view kPromptEnd = "]$ ";
  static std::vector<std::string> WithPrompt(std::vector<std::string> env) {
    env.push_back("PS1=[status $?]$ ");
    return env;
  }
  testsupport::PtyProgram pty_;
};

class ReadmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A checkout with spaces in its path, holding the build as build/release
    // does: its bin folder is the build's own.
    checkout_ = fs::path(work_.path()) / "corvane checkout";
    fs::create_directories(checkout_ / "build");
    fs::create_directory_symlink(fs::path(ORVIK_BIN).parent_path().parent_path(), checkout_ / "build" / "release");
    project_ = testsupport::InitRepo((fs::path(work_.path()) / "my project").string());
    fs::create_directories(fs::path(work_.path()) / "runtime");
    fs::permissions(fs::path(work_.path()) / "runtime", fs::perms::owner_all);
    env_ = home_.Env();
    env_.push_back("XDG_RUNTIME_DIR=" + (fs::path(work_.path()) / "runtime").string());
    env_.push_back("TERM=xterm-256color");
  }

  // scripts/run without a desktop: `exec build/release/bin/orvik daemon`
  // at the top of the checkout, stopped by Ctrl+C.
  void StartDaemon() {
    proc::Command cmd;
    cmd.args = {(checkout_ / "build" / "release" / "bin" / "orvik").string(), "daemon"};
    cmd.env = env_;
    cmd.dir = checkout_.string();
    cmd.capture_stdout = false;
    cmd.stop_signal = SIGINT;
    cmd.wait_delay = 30s;
    auto child = proc::Child::Start(cmd);
    ASSERT_TRUE(child.ok()) << child.error();
    daemon_.emplace(std::move(*child));
    ASSERT_TRUE(testsupport::WaitUntil("the daemon listens", [&] { return home_.Answers(); }, kStepLimit));
  }

  // Ctrl+C in the daemon's terminal: it stops, with status 0.
  void StopDaemon() {
    auto [stopped, stop] = corvane::ctx::WithCancel(corvane::ctx::Background());
    stop();
    proc::Outcome out = daemon_->Wait(stopped);
    daemon_.reset();
    EXPECT_EQ(out.exit_code, 0) << out.err;
  }

  // One session command that attaches this terminal: the session's shell
  // runs in the workspace the test expects, keeps its screen, and Ctrl+Space
  // detaches.
  void RunShellSession(Shell& sh, const std::string& line) {
    sh.Enter(line);
    ASSERT_TRUE(sh.See("\x1b[2J")) << "not attached: " << sh.Output();
    sh.Type("pwd; echo \"[$((6*7))]\"\r");
    ASSERT_TRUE(sh.See("[42]")) << sh.Output();
    EXPECT_NE(sh.Output().find(here_ + "\r\n"), std::string::npos) << "not in " << here_ << ": " << sh.Output();
    sh.Type(std::string(1, '\0'));
    EXPECT_TRUE(sh.See("[detached]")) << sh.Output();
    EXPECT_EQ(sh.Status(), 0) << sh.Output();
  }

  // The checks of each command the README shows, by the command without
  // its comment.
  std::map<std::string, std::function<void(Shell&, const std::string&)>> Checks() {
    std::map<std::string, std::function<void(Shell&, const std::string&)>> checks;
    checks["mkdir -p ~/.local/bin"] = [this](Shell& sh, const std::string& line) {
      EXPECT_EQ(sh.Run(line), 0) << sh.Output();
      EXPECT_TRUE(fs::is_directory(home_.dir / ".local" / "bin"));
    };
    checks["ln -sf \"$PWD/build/release/bin/orvik\" ~/.local/bin/orvik"] = [this](Shell& sh, const std::string& line) {
      EXPECT_EQ(sh.Run(line), 0) << sh.Output();
      std::error_code err;
      EXPECT_EQ(fs::canonical(home_.dir / ".local" / "bin" / "orvik", err), fs::canonical(ORVIK_BIN)) << err.message();
    };
    checks["export PATH=\"$HOME/.local/bin:$PATH\""] = [this](Shell& sh, const std::string& line) {
      EXPECT_EQ(sh.Run(line), 0) << sh.Output();
      EXPECT_EQ(sh.Run("command -v orvik"), 0) << sh.Output();
      EXPECT_NE(sh.Output().find((home_.dir / ".local" / "bin" / "orvik").string()), std::string::npos)
          << sh.Output();
    };
    checks["orvik project add ."] = [this](Shell& sh, const std::string& line) {
      EXPECT_EQ(sh.Run(line), 0) << sh.Output();
      std::vector<std::string> out = Lines(sh.Output());
      ASSERT_GE(out.size(), 3u) << sh.Output();
      EXPECT_TRUE(out[1].starts_with("ID ")) << sh.Output();
      EXPECT_NE(out[2].find("my project  " + project_), std::string::npos) << sh.Output();
    };
    checks["orvik run --role shell"] = [this](Shell& sh, const std::string& line) { RunShellSession(sh, line); };
    checks["orvik ls"] = [this](Shell& sh, const std::string& line) {
      EXPECT_EQ(sh.Run(line), 0) << sh.Output();
      std::vector<std::string> out = Lines(sh.Output());
      // The command's echo, the header, one row, the prompt.
      ASSERT_EQ(out.size(), 4u) << sh.Output();
      EXPECT_TRUE(out[1].starts_with("ID ")) << sh.Output();
      id_ = out[2].substr(0, out[2].find(' '));
      EXPECT_EQ(id_.size(), 12u) << sh.Output();
      EXPECT_NE(out[2].find("  my project/checkout  shell "), std::string::npos) << sh.Output();
    };
    checks["orvik attach <id>"] = [this](Shell& sh, const std::string& line) {
      ASSERT_FALSE(id_.empty()) << "orvik ls comes first";
      std::string typed = line;
      typed.replace(typed.find("<id>"), 4, id_.substr(0, 4));
      sh.Enter(typed);
      // The screen as the session left it, then the end of its shell.
      ASSERT_TRUE(sh.See("[42]")) << sh.Output();
      sh.Type("exit\r");
      EXPECT_TRUE(sh.See("[exited 0]")) << sh.Output();
      EXPECT_EQ(sh.Status(), 0) << sh.Output();
    };
    checks["cd \"$(orvik ws new try-it)\""] = [this](Shell& sh, const std::string& line) {
      EXPECT_EQ(sh.Run(line), 0) << sh.Output();
      here_ = (home_.dir / ".orvik" / "worktrees" / "my project" / "try-it").string();
      EXPECT_TRUE(fs::is_regular_file(fs::path(here_) / ".git")) << "no worktree at " << here_;
    };
    checks["orvik doctor"] = [](Shell& sh, const std::string& line) {
      EXPECT_EQ(sh.Run(line), 0) << sh.Output();
      const std::string& out = sh.Output();
      EXPECT_NE(out.find("\nok    orvikd "), std::string::npos) << out;
      EXPECT_NE(out.find("\nok    orvik "), std::string::npos) << "the link on PATH: " << out;
      EXPECT_NE(out.find("no xterm-ghostty to install; sessions use xterm-256color"), std::string::npos) << out;
      EXPECT_NE(out.find("2 workspaces match git"), std::string::npos) << out;
    };
    return checks;
  }

  testsupport::TempDir work_;
  Home home_{orvik_test::kFresh};
  fs::path checkout_;
  std::string project_;
  std::vector<std::string> env_;
  std::optional<proc::Child> daemon_;
  std::string here_;  // the folder the sessions started now run in
  std::string id_;    // the session orvik ls listed
};

TEST_F(ReadmeTest, SetUpAndFirstUseAsWritten) {
  std::vector<std::vector<std::string>> blocks = MarkedBlocks(testsupport::ReadFile(README_MD));
  ASSERT_EQ(blocks.size(), 2u) << "the PATH step and the first use";
  ASSERT_FALSE(fs::exists(home_.dir / ".local"));
  StartDaemon();
  if (HasFatalFailure()) return;

  auto checks = Checks();
  std::set<std::string> used;
  Shell sh(env_);
  auto run_block = [&](const std::vector<std::string>& block) {
    for (const std::string& line : block) {
      const std::string cmd = CommandOf(line);
      auto check = checks.find(cmd);
      if (check == checks.end()) {
        ADD_FAILURE() << "the README shows a command this test does not check: " << cmd;
        continue;
      }
      used.insert(cmd);
      SCOPED_TRACE(line);
      check->second(sh, line);
      if (HasFatalFailure()) return;
    }
  };
  ASSERT_EQ(sh.Run("cd \"" + checkout_.string() + "\""), 0) << sh.Output();
  run_block(blocks[0]);
  if (HasFatalFailure()) return;
  here_ = project_;
  ASSERT_EQ(sh.Run("cd \"" + project_ + "\""), 0) << sh.Output();
  run_block(blocks[1]);
  if (HasFatalFailure()) return;
  for (const auto& [cmd, check] : checks) EXPECT_TRUE(used.count(cmd)) << "the README no longer shows " << cmd;

  StopDaemon();
}

}  // namespace
