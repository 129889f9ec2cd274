/*
 * Checks how managed hook commands are added to, recognised in and removed from the settings text
 * of Claude and Codex. The text goes through an install call first, and its output is then fed to
 * the matching installed check, to a second install or to an uninstall, so one test covers the
 * round trip. Most expectations compare whole strings, because the bytes a user wrote must survive
 * an edit. Only the path test touches the process itself: it sets environment variables and the
 * working directory and puts them back.
 */
#include "core/internal/hooks/managed.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "core/internal/hooks/event.h"
#include "core/internal/hooks/hook_file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::hooks {
namespace {

constexpr std::string_view kExe = "/home/u/.local/bin/orvik";

// Builds the exact text expected for one managed group. Each line starts with indent, and there is
// no final line feed, so the caller adds the comma or line break that follows the group.
std::string Group(std::string_view exe, std::string_view agent, std::string_view event, std::string_view indent) {
  std::string i(indent);
  return i + "{\n" + i + "  \"hooks\": [\n" + i + "    {\n" + i + "      \"type\": \"command\",\n" + i +
         "      \"command\": \"" + std::string(exe) + " hook " + std::string(agent) + " " + std::string(event) +
         " # corvane-managed\",\n" + i + "      \"timeout\": 5\n" + i + "    }\n" + i + "  ]\n" + i + "}";
}

TEST(ManagedTest, InstallIntoEmptyClaudeSettings) {
  auto out = InstallClaude("", kExe);
  ASSERT_TRUE(out.ok()) << out.error();
  std::string want = "{\n  \"hooks\": {\n";
  const auto& events = ClaudeEvents();
  for (size_t i = 0; i < events.size(); i++) {
    // The group sits three levels deep (top object, "hooks", event array), hence six spaces for
    // its indent and four for the closing bracket.
    want += "    \"" + std::string(events[i]) + "\": [\n" + Group(kExe, "claude", events[i], "      ") + "\n    ]";
    // The last event takes no comma, as JSON forbids a trailing one.
    want += i + 1 < events.size() ? ",\n" : "\n";
  }
  want += "  }\n}\n";
  EXPECT_EQ(*out, want);
  Installation state = ClaudeInstalled(*out);
  EXPECT_EQ(state.executable, kExe);
  EXPECT_TRUE(state.complete);

  // Installing again with the same executable must give identical text; otherwise each run would
  // rewrite the settings.
  auto again = InstallClaude(*out, kExe);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *out);
  auto removed = UninstallClaude(*out);
  ASSERT_TRUE(removed.ok());
  // Removing the last managed entry also removes the emptied "hooks" key. Only the braces and the
  // line feed after them remain.
  EXPECT_EQ(*removed, "{}\n");
}

TEST(ManagedTest, UserEntriesAndBytesStay) {
  // The odd spacing, the number 1.50 and the one-line array are deliberate: a decode and re-encode
  // of the whole text would change them.
  const std::string user =
      "{\n"
      "    \"model\": \"opus\",   \"n\": 1.50,\n"
      "    \"hooks\": {\n"
      "        \"PreToolUse\": [ { \"matcher\": \"Bash\", \"hooks\": [ { \"type\": \"command\", \"command\": \"mine\" } ] } ],\n"
      "        \"Custom\": []\n"
      "    },\n"
      "    \"after\": true\n"
      "}\n";
  auto installed = InstallClaude(user, kExe);
  ASSERT_TRUE(installed.ok()) << installed.error();
  // Everything outside the value of "hooks" is the user's bytes.
  size_t hooks_at = user.find("\"hooks\": {") + 9;
  // The offsets bracket the value of "hooks". Adding 9 passes the quoted key, the colon and the
  // space and lands on the opening brace; adding 6 here passes the line feed, four spaces and the
  // closing brace.
  size_t hooks_end = user.find("\n    },") + 6;
  EXPECT_EQ(installed->substr(0, hooks_at), user.substr(0, hooks_at));
  EXPECT_TRUE(installed->ends_with(user.substr(hooks_end))) << *installed;
  // The user's group stays first under PreToolUse, then the managed one;
  // the added keys follow the user's.
  size_t mine = installed->find("\"mine\"");
  size_t managed = installed->find("hook claude PreToolUse");
  EXPECT_LT(mine, managed);
  EXPECT_LT(installed->find("\"Custom\""), installed->find("\"SessionStart\""));
  // The value of "hooks" is laid out afresh, so inside it only the content is compared, not the
  // spacing.
  EXPECT_NE(installed->find("\"matcher\": \"Bash\""), std::string::npos);
  EXPECT_TRUE(ClaudeInstalled(*installed).complete);

  // Another executable: only the commands change; re-added keys move after
  // the user's.
  auto moved = InstallClaude(*installed, "/opt/other/orvik");
  ASSERT_TRUE(moved.ok());
  // The old path must be gone entirely, which shows that the managed commands were replaced and
  // not added a second time.
  EXPECT_EQ(moved->find(std::string(kExe)), std::string::npos);
  EXPECT_EQ(ClaudeInstalled(*moved).executable, "/opt/other/orvik");
  EXPECT_LT(moved->find("\"Custom\""), moved->find("\"SessionStart\""));

  auto removed = UninstallClaude(*installed);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->find("corvane-managed"), std::string::npos);
  EXPECT_NE(removed->find("\"mine\""), std::string::npos);
  // "Custom" was already empty in the user's text, so uninstalling must not sweep it away along
  // with the arrays it emptied itself.
  EXPECT_NE(removed->find("\"Custom\": []"), std::string::npos);
  EXPECT_FALSE(ClaudeInstalled(*removed).complete);
  EXPECT_EQ(ClaudeInstalled(*removed).executable, "");

  auto untouched = UninstallClaude(user);
  ASSERT_TRUE(untouched.ok());
  // With nothing managed in it, the text comes back byte for byte, without the new layout an edit
  // gives "hooks".
  EXPECT_EQ(*untouched, user);
}

// A group can hold a user's handler next to a managed one. Only the managed handler goes; the
// group, its matcher and the other handler stay. The new value is indented from column zero
// because the "hooks" key does not start its own line.
TEST(ManagedTest, MixedGroupKeepsUserHandler) {
  const std::string text =
      R"({"hooks":{"Stop":[{"matcher":"x","hooks":[{"type":"command","command":"mine"},)"
      R"({"type":"command","command":"/o hook claude Stop # corvane-managed"}]}]}})";
  auto out = UninstallClaude(text);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out,
            "{\"hooks\":{\n  \"Stop\": [\n    {\n      \"matcher\": \"x\",\n      \"hooks\": [\n        {\n"
            "          \"type\": \"command\",\n          \"command\": \"mine\"\n        }\n      ]\n    }\n  ]\n}}");
}

TEST(ManagedTest, QuotedExecutable) {
  struct Case {
    std::string exe, quoted;
  };
  // A space forces single quotes. A quote inside the path closes the quoted part, adds an escaped
  // quote and opens a new part, so it's becomes 'it'\''s'. The last path holds only characters
  // that need no quoting and must stay bare.
  const Case cases[] = {
      {"/opt/my tools/orvik", "'/opt/my tools/orvik'"},
      {"/opt/it's/orvik", "'/opt/it'\\''s/orvik'"},
      {"/a/b_c-d.e+f@g:h%i,j=k", "/a/b_c-d.e+f@g:h%i,j=k"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShellQuote(c.exe), c.quoted);
    EXPECT_EQ(ShellUnquote(c.quoted), c.exe);
    auto out = InstallCodex("", c.exe);
    ASSERT_TRUE(out.ok()) << out.error();
    Installation state = CodexInstalled(*out);
    // The path read back is the unquoted one, so it can be compared directly with the path that
    // was installed.
    EXPECT_EQ(state.executable, c.exe);
    EXPECT_TRUE(state.complete);
  }
  // An empty word needs the quotes, or the shell would drop the argument.
  EXPECT_EQ(ShellQuote(""), "''");
}

TEST(ManagedTest, PartialInstallations) {
  auto full = InstallClaude("", kExe);
  ASSERT_TRUE(full.ok());
  // A managed command under a key that is no event of the agent.
  std::string extra = *full;
  // 14 is the length of "SubagentStop" with its two quotes. The command stays managed but its
  // event is now uncovered, so the executable is still found while the installation is incomplete.
  extra.replace(extra.find("\"SubagentStop\""), 14, "\"Elsewhere\"");
  Installation state = ClaudeInstalled(extra);
  EXPECT_EQ(state.executable, kExe);
  EXPECT_FALSE(state.complete);
  // Codex entries in Claude's file count for nothing.
  auto codex = InstallCodex("", kExe);
  ASSERT_TRUE(codex.ok());
  EXPECT_FALSE(ClaudeInstalled(*codex).complete);
  EXPECT_FALSE(ClaudeInstalled("not json").complete);
  EXPECT_FALSE(ClaudeInstalled("  \n").complete);
}

TEST(ManagedTest, Errors) {
  struct Case {
    bool codex;
    std::string text, exe, error;
  };
  // Each case breaks one rule and pins the full message. The last has valid text and a relative
  // path, so the error can only come from the executable.
  const Case cases[] = {
      {true, R"({"description":"d","model":1})", "/x", R"(hooks.json has an unknown key "model")"},
      {false, R"({"hooks":[]})", "/x", "settings hooks are not a JSON object"},
      {false, R"({"hooks":{"Stop":{}}})", "/x", "settings hooks for Stop are not a JSON array"},
      {false, R"({"hooks":{"Stop":[],"Stop":[]}})", "/x", R"(settings hooks have more than one "Stop" key)"},
      {false, R"({"hooks":{},"hooks":{}})", "/x", R"(settings have more than one "hooks" key)"},
      {false, "[]", "/x", "settings are not a JSON object"},
      {false, "{", "/x", "settings are not valid JSON"},
      {false, "{}", "bin/orvik", R"(hook command "bin/orvik" is not an absolute path)"},
  };
  for (const Case& c : cases) {
    auto out = c.codex ? InstallCodex(c.text, c.exe) : InstallClaude(c.text, c.exe);
    ASSERT_FALSE(out.ok()) << c.text;
    EXPECT_EQ(out.error().message(), c.error);
  }
  // Claude allows any top-level key.
  EXPECT_TRUE(InstallClaude(R"({"model":1})", "/x").ok());
  EXPECT_EQ(UninstallCodex(R"({"x":1})").error().message(), R"(hooks.json has an unknown key "x")");
}

// Sets a variable for the length of a scope, or unsets it when value is null, and restores the
// former state on exit. The name is kept as a pointer, so it must outlive the object; the literals
// passed below do.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv.
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ManagedTest, Paths) {
  testsupport::TempDir dir;
  std::string real = dir.Mkdir("real");
  ASSERT_EQ(symlink(real.c_str(), (dir / "link").c_str()), 0);
  {
    EnvVar home("HOME", dir.path().c_str());
    EnvVar claude("CLAUDE_CONFIG_DIR", nullptr);
    EnvVar codex("CODEX_HOME", nullptr);
    EXPECT_EQ(*ClaudeSettingsPath(), dir / ".claude/settings.json");
    EXPECT_EQ(*CodexHome(), dir / ".codex");
    EXPECT_EQ(*CodexHooksPath(), dir / ".codex/hooks.json");
  }
  {
    EnvVar claude("CLAUDE_CONFIG_DIR", (dir / "cc").c_str());
    // "link" exists but "not/yet" does not. The expected result resolves the existing part through
    // the symlink and appends the rest unchanged.
    EnvVar codex("CODEX_HOME", (dir / "link/not/yet").c_str());
    EXPECT_EQ(*ClaudeSettingsPath(), dir / "cc/settings.json");
    char resolved[PATH_MAX];
    // The expected path also goes through realpath, since the temporary directory may itself lie
    // below a symlink.
    ASSERT_NE(realpath(real.c_str(), resolved), nullptr);
    EXPECT_EQ(*CodexHome(), std::string(resolved) + "/not/yet");
    EXPECT_EQ(*CodexHooksPath(), std::string(resolved) + "/not/yet/hooks.json");
  }
  {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EnvVar codex("CODEX_HOME", "link");
    // A relative CODEX_HOME depends on the working directory, so the call sits between the two
    // chdir calls. The directory is restored before the result is checked.
    auto home = CodexHome();
    ASSERT_EQ(chdir(cwd), 0);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(real.c_str(), resolved), nullptr);
    EXPECT_EQ(*home, resolved);
  }
}

}  // namespace
}  // namespace corvane::hooks
