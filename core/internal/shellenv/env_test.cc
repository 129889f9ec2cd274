/*
 * Checks how a session's environment is put together: which inherited entries are dropped, how a
 * UTF-8 locale is ensured, what the base list takes from the process and where the session's own
 * entries go. An Env is an ordered list of KEY=value strings, so most expectations compare whole
 * lists, order included. SessionTail and Concat build the expected list from the same Vars that
 * Build is given. The list helpers have a test of their own, and Lookup also serves other tests to
 * show that a key is absent.
 */
#include "core/internal/shellenv/env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::shellenv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The entries Build always appends for these vars, without TERMINFO.
Env SessionTail(const Vars& v, std::string_view term = "xterm-256color") {
  // The order counts, as ElementsAreArray compares position by position. These ten entries are
  // there even when their field is empty, so default Vars still give "ORVIK_SESSION=".
  Env tail = {"TERM=" + std::string(term),
              "COLORTERM=truecolor",
              "TERM_PROGRAM=ghostty",
              "ORVIK_SESSION=" + v.session,
              "ORVIK_WORKSPACE=" + v.workspace,
              "ORVIK_PROJECT=" + v.project,
              "ORVIK_SOCKET=" + v.socket,
              "ORVIK_WORKSPACE_PATH=" + v.workspace_path,
              "ORVIK_PROJECT_PATH=" + v.project_path,
              "ORVIK_BRANCH=" + v.branch};
  if (!v.channel.empty()) tail.push_back("ORVIK_CHANNEL=" + v.channel);
  return tail;
}

// Takes a by value, so the caller's list stays as it is and the copy is extended.
Env Concat(Env a, const Env& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Near misses stand beside matches: TERMINAL stays though TERM goes, MY_TMUX stays though
// TMUX_PANE goes, and ORVIK stays while a bare ORVIK_ goes. An entry without a usable key, with no
// "=" or starting with one, is dropped too.
TEST(DropKeyTest, Cases) {
  struct Case {
    const char* entry;
    bool dropped;
  };
  const Case cases[] = {
      {"PATH=/bin", false},
      {"HOME=", false},
      {"ORVIK=1", false},  // no underscore
      {"TERMINAL=x", false},
      {"CLAUDE_CODE_OTHER=1", false},
      {"MY_TMUX=1", false},
      {"term=lower", false},
      {"noequals", true},
      {"=value", true},
      {"", true},
      {"_=/usr/bin/env", true},
      {"PWD=/x", true},
      {"TERM=xterm", true},
      {"TERM_PROGRAM_VERSION=3", true},
      {"TMUX_PANE=%1", true},
      {"ITERM_SESSION_ID=w0", true},
      {"CLAUDECODE=1", true},
      {"CLAUDE_CODE_BRIDGE_SESSION_ID=x", true},
      {"ORVIK_SESSION=abc", true},
      {"ORVIK_=x", true},
      {"GHOSTTY_RESOURCES_DIR=/x", true},
      {"ZELLIJ_SESSION_NAME=x", true},
      {"CLAUDE_PLUGIN_ROOT=/x", true},
      {"CODEX_COMPANION_X=1", true},
      {"SUPACODE_X=1", true},
  };
  // All rows share one expectation, so the entry is streamed to name the row that failed.
  for (const Case& c : cases) EXPECT_EQ(DropKey(c.entry), c.dropped) << c.entry;
}

TEST(SanitizeTest, KeepsOrderAndLeavesInputAlone) {
  const Env base = {"PATH=/bin", "TERM=xterm", "TMUX=/tmp/t", "HOME=/h",
                    "ORVIK_SESSION=old", "GHOSTTY_BIN_DIR=/g", "=empty", "LANG=C"};
  // Sanitize is given base itself; this copy is what shows that it was not changed.
  const Env copy = base;
  EXPECT_THAT(Sanitize(base), ElementsAre("PATH=/bin", "HOME=/h", "LANG=C"));
  EXPECT_EQ(base, copy);
}

TEST(BuildTest, WithoutTerminfo) {
  Vars v{.session = "s1", .workspace = "w1", .project = "p1", .socket = "/run/orvikd.sock",
         .workspace_path = "/ws", .project_path = "/proj", .branch = ""};
  const Env base = {"PATH=/bin", "TERM=xterm", "LANG=en_US.UTF-8"};
  Env env = Build(base, {}, v);
  EXPECT_THAT(env, ElementsAreArray(Concat({"PATH=/bin", "LANG=en_US.UTF-8"}, SessionTail(v))));
  // An empty branch still gives its entry; an empty channel gives none.
  EXPECT_THAT(env, ::testing::Contains("ORVIK_BRANCH="));
  EXPECT_FALSE(Lookup(env, "ORVIK_CHANNEL"));
  EXPECT_FALSE(Lookup(env, "TERMINFO"));
}

// A terminfo path does two things: TERMINFO goes in just before the session entries, and TERM
// becomes xterm-ghostty instead of xterm-256color. The channel's entry closes the list.
TEST(BuildTest, WithTerminfoAndChannel) {
  Vars v{.session = "s", .terminfo = "/home/u/.orvik/terminfo", .channel = "dev"};
  Env env = Build({"LC_ALL=C.UTF-8"}, {}, v);
  EXPECT_THAT(env, ElementsAreArray(Concat({"LC_ALL=C.UTF-8", "TERMINFO=/home/u/.orvik/terminfo"},
                                           SessionTail(v, "xterm-ghostty"))));
}

// Extra variables come last but cannot replace a session entry: ORVIK_SESSION is refused, as are a
// key holding "=" and an empty key, so three of the six remain. PATH then stands in the list
// twice, with /x as the later one.
TEST(BuildTest, ExtraVariables) {
  std::map<std::string, std::string> extra = {
      {"B", "2"}, {"A", "1"}, {"ORVIK_SESSION", "spoof"}, {"X=Y", "z"}, {"", "empty"}, {"PATH", "/x"}};
  Vars v;
  Env env = Build({"PATH=/bin", "LANG=C.UTF-8"}, extra, v);
  Env want = Concat({"PATH=/bin", "LANG=C.UTF-8"}, SessionTail(v));
  // Sorted, and an earlier entry of the same key stays.
  want.insert(want.end(), {"A=1", "B=2", "PATH=/x"});
  EXPECT_THAT(env, ElementsAreArray(want));
}

// A filled LC_ALL outranks LC_CTYPE, which outranks LANG. When the deciding value is not UTF-8,
// LC_CTYPE is set anew at the end, followed by LC_ALL if that key was present at all, even empty.
TEST(EnsureUTF8Test, Cases) {
  struct Case {
    const char* name;
    Env in;
    Env out;
  };
  const Case cases[] = {
      {"LANG alone names UTF-8", {"LANG=en_GB.UTF-8"}, {"LANG=en_GB.UTF-8"}},
      {"utf8 in any case", {"LANG=de_DE.Utf8"}, {"LANG=de_DE.Utf8"}},
      {"no locale at all", {"A=1"}, {"A=1", "LC_CTYPE=en_US.UTF-8"}},
      {"LANG=C", {"LANG=C", "X=1"}, {"LANG=C", "X=1", "LC_CTYPE=en_US.UTF-8"}},
      {"LC_ALL=C beats a UTF-8 LANG",
       {"LC_ALL=C", "LANG=en_US.UTF-8"},
       {"LANG=en_US.UTF-8", "LC_CTYPE=en_US.UTF-8", "LC_ALL=en_US.UTF-8"}},
      {"an empty LC_ALL with a UTF-8 LANG",
       {"LC_ALL=", "LANG=en_US.UTF-8"},
       {"LC_ALL=", "LANG=en_US.UTF-8"}},
      {"an empty LC_ALL with LANG=C",
       {"LC_ALL=", "LANG=C"},
       {"LANG=C", "LC_CTYPE=en_US.UTF-8", "LC_ALL=en_US.UTF-8"}},
      {"a UTF-8 LC_CTYPE beats LANG=C", {"LANG=C", "LC_CTYPE=C.UTF-8"}, {"LANG=C", "LC_CTYPE=C.UTF-8"}},
      {"the last LC_CTYPE counts",
       {"LC_CTYPE=C.UTF-8", "LC_CTYPE=POSIX"},
       {"LC_CTYPE=en_US.UTF-8"}},
      {"a key that only begins the same stays",
       {"LC_CTYPEX=1", "LANG=C"},
       {"LC_CTYPEX=1", "LANG=C", "LC_CTYPE=en_US.UTF-8"}},
  };
  for (const Case& c : cases) EXPECT_THAT(EnsureUTF8(c.in), ElementsAreArray(c.out)) << c.name;
}

TEST(BaseEnvTest, TakesOnlySetKeys) {
  struct Saved {
    const char* key;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* key : {"HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "XDG_RUNTIME_DIR",
                          "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "EDITOR"}) {
    const char* v = std::getenv(key);
    // The value is copied before unsetenv, since the pointer from getenv need not stay valid after
    // it. nullopt keeps an unset key apart from one that is set but empty.
    saved.push_back({key, v ? std::optional<std::string>(v) : std::nullopt});
    unsetenv(key);
  }
  setenv("HOME", "/home/u", 1);
  // An empty TMPDIR has to count as not set, and EDITOR below is a key that BaseEnv must leave
  // out.
  setenv("TMPDIR", "", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  setenv("XDG_RUNTIME_DIR", "/run/user/1", 1);
  setenv("SHELL", "/bin/zsh", 1);
  setenv("EDITOR", "vi", 1);
  Env env = BaseEnv();
  // Keys that were unset at the start are unset again, not left empty.
  for (const Saved& s : saved) {
    if (s.value) setenv(s.key, s.value->c_str(), 1);
    else unsetenv(s.key);
  }
  // The data, config and runtime folders stay, so that a daemon started
  // with this environment uses the same database and socket.
  EXPECT_THAT(env, ElementsAre("PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/home/u", "SHELL=/bin/zsh",
                               "XDG_RUNTIME_DIR=/run/user/1", "XDG_CONFIG_HOME=/cfg", "XDG_DATA_HOME=/data"));
}

TEST(EnvListTest, LookupAndSetEnv) {
  // A stands twice to show that the last value counts, AB shares its first letter with A, and C
  // has no "=", so Lookup does not find it.
  Env env = {"A=1", "B=2", "A=3", "AB=4", "C"};
  EXPECT_EQ(Lookup(env, "A"), "3");
  EXPECT_EQ(Lookup(env, "AB"), "4");
  EXPECT_FALSE(Lookup(env, "C"));
  EXPECT_FALSE(Lookup(env, "D"));
  // Both old A entries go and the new one is appended, so the key moves to the end.
  SetEnv(&env, "A", "5");
  EXPECT_THAT(env, ElementsAre("B=2", "AB=4", "C", "A=5"));
  SetEnv(&env, "E", "");
  EXPECT_EQ(Lookup(env, "E"), "");
  EXPECT_EQ(KeyOf("K=V=W"), "K");
  EXPECT_EQ(KeyOf("K"), "K");
}

}  // namespace
}  // namespace corvane::shellenv
