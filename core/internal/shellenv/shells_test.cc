// Real shells in a pseudo-terminal, started the way a session starts them:
// Build, then Integrate with the installed scripts.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/internal/shellenv/env.h"
#include "core/internal/shellenv/install.h"
#include "core/internal/shellenv/integrate.h"
#include "core/internal/sys/io.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::shellenv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Marks end in BEL from our scripts and in ESC \\ from nushell's own
// integration, so only their beginnings are matched.
constexpr std::string_view kPromptMark = "\x1b]133;A";

size_t Count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) n++;
  return n;
}

struct Transcript {
  std::string output;
  bool ended = false;  // the shell exited by itself
};

// Starts argv in a new pseudo-terminal and types each line once the shell
// has shown one more prompt than lines typed so far; reads until the shell
// is gone. The time bound only keeps a broken shell from hanging the test.
Transcript RunInTerminal(const std::vector<std::string>& argv, const Env& env, const std::string& cwd,
                         const std::vector<std::string>& lines) {
  std::vector<char*> cargv, cenv;
  for (const std::string& s : argv) cargv.push_back(const_cast<char*>(s.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& s : env) cenv.push_back(const_cast<char*>(s.c_str()));
  cenv.push_back(nullptr);

  Transcript t;
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  // forkpty gives the child a new session with the terminal as its
  // controlling terminal (setsid and TIOCSCTTY).
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return t;
  }
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }

  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t typed = 0;
  size_t answered = 0;
  for (;;) {
    // Some line editors ask where the cursor is and wait for the answer.
    for (; answered < Count(t.output, "\x1b[6n"); answered++) {
      if (write(master, "\x1b[1;1R", 6) < 0) break;
    }
    if (typed < lines.size() && Count(t.output, kPromptMark) > typed) {
      std::string line = lines[typed++] + "\r";
      if (write(master, line.data(), line.size()) < 0) break;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the shell did not finish; output so far:\n" << t.output;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    auto n = sys::ReadSome(master, buf, sizeof buf);
    if (!n.ok() || *n == 0) break;  // EIO: the last holder of the terminal is gone
    t.output.append(buf, *n);
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  t.ended = WIFEXITED(status);
  return t;
}

// The position of needle in output at or after from; npos when missing.
size_t After(const std::string& output, std::string_view needle, size_t from) {
  return from == std::string::npos ? std::string::npos : output.find(needle, from);
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ + "/home";
    work_ = root_ + "/work dir \xc3\xa9";
    integration_ = root_ + "/shell-integration";
    fs::create_directories(home_);
    fs::create_directories(work_);
    ASSERT_TRUE(InstallScripts(integration_).ok());
  }

  void WriteHome(const std::string& name, const std::string& content) {
    testsupport::WriteFile(fs::path(home_) / name, content);
  }

  // Starts the shell as a session would (Build, then Integrate) in work_
  // with HOME at home_, and types lines.
  Transcript Session(const std::vector<std::string>& argv, const std::vector<std::string>& lines,
                     const Env& more = {}) {
    Env base = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home_, "LANG=C.UTF-8", "TERM=screen",
                "ORVIK_SHELL_FEATURES=leaked"};
    base.insert(base.end(), more.begin(), more.end());
    Vars vars{.session = "sess12345678", .workspace = "ws1234567890", .socket = root_ + "/orvikd.sock"};
    Integration in = Integrate(argv, Build(base, {}, vars), integration_, "cursor:blink,title");
    EXPECT_TRUE(in.applied);
    Transcript t = RunInTerminal(in.argv, in.env, work_, lines);
    EXPECT_TRUE(t.ended);
    return t;
  }

  testsupport::TempDir tmp_;
  std::string root_ = tmp_.path();
  std::string home_, work_, integration_;
};

constexpr const char* kEncoded = "work%20dir%20%C3%A9";

struct ShellCase {
  const char* name;
  const char* path;    // a name is looked up on PATH
  bool required;       // installed by scripts/install-deps
  const char* folder;  // how the shell reports the work folder's name
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class ShellsTest : public TerminalTest, public ::testing::WithParamInterface<ShellCase> {};

// The program as given when it holds a '/', else the first on PATH; empty
// when there is none.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string candidate = std::string(dirs.substr(start, end - start)) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

TEST_P(ShellsTest, MarksFolderAndCleanEnvironment) {
  const ShellCase& shell = GetParam();
  std::string program = FindProgram(shell.path);
  if (program.empty()) {
    if (shell.required) FAIL() << shell.path << " is missing: scripts/install-deps installs it";
    GTEST_SKIP() << shell.path << " is not installed; Debian 12 has no " << shell.name
                 << " package, so scripts/install-deps cannot add it";
  }

  Transcript t = Session({program}, {"env; sh -c 'exit 7'", "exit"});
  const std::string& out = t.output;

  // A prompt, its end (where the shell marks it), the command's output and
  // its end with the status, in this order.
  size_t a = After(out, kPromptMark, 0);
  size_t b = shell.name == std::string("fish") ? a : After(out, "\x1b]133;B", a);
  size_t c = After(out, "\x1b]133;C", b);
  size_t d = After(out, "\x1b]133;D;7", c);
  ASSERT_NE(d, std::string::npos) << "marks missing or out of order in:\n" << out;
  EXPECT_NE(After(out, kPromptMark, d), std::string::npos) << "no prompt after the command";

  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string folder = "\x1b]7;file://" + std::string(host) + root_ + "/" + shell.folder;
  size_t f = out.find(folder);
  ASSERT_NE(f, std::string::npos) << "no folder report in:\n" << out;
  EXPECT_THAT(std::string(1, out[f + folder.size()]), ::testing::AnyOf("\x07", "\x1b")) << "folder cut short";

  // What env printed: the session's variables, none of the integration's.
  std::string command_output = out.substr(c, d - c);
  EXPECT_THAT(command_output, HasSubstr("ORVIK_SESSION=sess12345678"));
  EXPECT_THAT(command_output, HasSubstr("TERM=xterm-256color"));
  for (const char* key : {"ORVIK_SHELL_FEATURES", "ORVIK_ZSH_ZDOTDIR", "ORVIK_BASH_INJECT", "ORVIK_BASH_ENV",
                          "ORVIK_BASH_RCFILE", "ORVIK_BASH_UNEXPORT_HISTFILE", "ORVIK_SHELL_XDG_DIR"}) {
    EXPECT_THAT(command_output, Not(HasSubstr(key))) << key;
  }
  EXPECT_THAT(command_output, Not(HasSubstr(integration_))) << "the integration folder leaked";
  EXPECT_THAT(command_output, Not(HasSubstr("HISTFILE=")));
  EXPECT_THAT(command_output, Not(HasSubstr("ZDOTDIR=")));
}

TEST_F(TerminalTest, BashStartupFiles) {
  WriteHome(".bashrc", "LOADED+=rc\n");
  WriteHome(".bash_profile", "LOADED+=profile\n");
  WriteHome("other.rc", "LOADED+=other\n");
  struct Case {
    std::vector<std::string> argv;
    const char* loaded;
  };
  const Case cases[] = {
      {{"/bin/bash"}, "[rc]"},
      {{"/bin/bash", "-l"}, "[profile]"},
      {{"/bin/bash", "-l", "--noprofile"}, "[]"},
      {{"/bin/bash", "--norc"}, "[]"},
      {{"/bin/bash", "--rcfile", home_ + "/other.rc"}, "[other]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    Transcript t = Session(c.argv, {"echo \"[$LOADED]\"", "exit"});
    EXPECT_THAT(t.output, HasSubstr(std::string(c.loaded) + "\r\n"));
  }
}

TEST_F(TerminalTest, BashPromptThemeEmptyLineAndTitle) {
  // A theme that builds PS1 afresh at every prompt.
  WriteHome(".bashrc", "PROMPT_COMMAND='PS1=\"theme\\$ \"'\n");
  std::string long_line = ": " + std::string(300, 'x');
  Transcript t = Session({"/bin/bash"}, {"", long_line, "exit"});
  const std::string& out = t.output;
  EXPECT_EQ(Count(out, "\x1b]133;A\x07theme$ \x1b]133;B\x07"), 3u) << out;
  EXPECT_EQ(Count(out, "\x1b]133;A"), 3u);
  EXPECT_EQ(Count(out, "\x1b]133;B"), 3u);
  // The empty line ran nothing: C and D only for the long line, C for exit.
  EXPECT_EQ(Count(out, "\x1b]133;C"), 2u);
  EXPECT_EQ(Count(out, "\x1b]133;D;0\x07"), 1u);
  EXPECT_THAT(out, HasSubstr("\x1b]2;" + long_line.substr(0, 256) + "\x07"));

  // A DEBUG trap of the user's stays, and commands get no title.
  WriteHome(".bashrc", "trap 'USER_TRAP=1' DEBUG\n");
  t = Session({"/bin/bash"}, {"echo \"trap:$(trap -p DEBUG)\"", "exit"});
  EXPECT_THAT(t.output, HasSubstr("trap:trap -- 'USER_TRAP=1' DEBUG"));
  EXPECT_THAT(t.output, Not(HasSubstr("\x1b]2;echo")));
}

TEST_F(TerminalTest, ZshStartupFilesAndLineInitWidget) {
  // The user's own ZDOTDIR, with a widget of their own on zle-line-init.
  WriteHome("zdot/.zshenv", "export FROM_ZSHENV=1\n");
  WriteHome("zdot/.zshrc",
            "PS1='Z> '\n"
            "mine() { print -n '[mine]' }\n"
            "zle -N zle-line-init mine\n");
  std::string long_line = ": " + std::string(300, 'x');
  Transcript t = Session({"/usr/bin/zsh"}, {"echo \"[$FROM_ZSHENV:$ZDOTDIR]\"", "", long_line, "exit"},
                         {"ZDOTDIR=" + home_ + "/zdot"});
  const std::string& out = t.output;
  EXPECT_THAT(out, HasSubstr("[1:" + home_ + "/zdot]\r\n"));
  EXPECT_EQ(Count(out, "[mine]\x1b]133;B\x07"), 4u) << out;
  EXPECT_EQ(Count(out, "\x1b]133;C"), 3u);
  EXPECT_EQ(Count(out, "\x1b]133;D;0\x07"), 2u);
  EXPECT_THAT(out, HasSubstr("\x1b]2;" + long_line.substr(0, 256) + "\x07"));
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellsTest,
                         ::testing::Values(ShellCase{"bash", "/bin/bash", true, kEncoded},
                                           ShellCase{"zsh", "zsh", true, kEncoded},
                                           ShellCase{"fish", "fish", false, kEncoded},
                                           // nushell reports the folder itself and
                                           // leaves blanks as they are.
                                           ShellCase{"nushell", "nu", false, "work dir %C3%A9"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::shellenv
