/*
 * Checks the hashes against fixed digests, then the trust decision against hook files made by
 * InstallCodex. TrustAll plays Codex's part: it writes the config.toml records for a fresh
 * install, taking keys and hashes from the code under test. The fixed digests in Hashes are
 * therefore what ties the canonical form down, while the other tests alter either the hook text or
 * the records and watch the state change.
 */
#include "core/internal/hooks/codex_trust.h"

#include <gtest/gtest.h>

#include <string>

#include "core/internal/hooks/event.h"
#include "core/internal/hooks/managed.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::hooks {
namespace {

// CodexTrust opens nothing at this path; it only becomes the first part of each record's key.
constexpr std::string_view kPath = "/home/u/.codex/hooks.json";

// Has to carry the same values as the entries InstallCodex writes for the command /x, or the
// hashes in TrustAll would not match the installed hooks.
std::string Handler(std::string_view event) {
  return R"({"type":"command","command":"/x hook codex )" + std::string(event) +
         R"( # corvane-managed","timeout":5})";
}

// config.toml trusting every managed handler of a fresh install, each at
// group 0 and handler 0; extra goes into each record.
std::string TrustAll(std::string_view path, std::string_view extra = "") {
  // An extra text must end in a newline, or the next table header would land on its line.
  std::string out;
  for (std::string_view event : CodexEvents()) {
    out += "[hooks.state.\"" + std::string(path) + ":" + std::string(CodexEventKey(event)) + ":0:0\"]\n";
    out += "trusted_hash = \"" + *CodexHookHash(event, Handler(event)) + "\"\n" + std::string(extra);
  }
  return out;
}

TEST(CodexTrustTest, Hashes) {
  struct Case {
    std::string event, handler;
    std::optional<std::string> hash;
  };
  // SessionEnd's digest covers a timeout of 3, as its 5 is above that event's limit. The third
  // case puts a newline, a U+2028 and a quote through the string escaping. The cases without a
  // hash each break one rule, such as an unknown key, a missing type or an event without a key.
  const Case cases[] = {
      {"Stop", Handler("Stop"), "sha256:dca7ae3afdccad727f45c48c4a54a7cf625671320d00ec0ae7182cfa878ded2f"},
      {"SessionEnd", Handler("SessionEnd"),
       "sha256:6073fc90eeaf9b35db5b4d8709bc90b8fa49b7c583cda71a3796ffa7efa542b2"},
      {"Stop", "{\"type\":\"command\",\"async\":true,\"command\":\"c\",\"statusMessage\":\"a\\nb\xe2\x80\xa8\\\"\"}",
       "sha256:9f20f881e00b4b4dfd609fb5ac96367930bf5835993da1c142bc8a4abb5b6ee8"},
      {"Stop", R"({"type":"command","command":"c","description":"d"})", std::nullopt},
      {"Stop", R"({"type":"other","command":"c"})", std::nullopt},
      {"Stop", R"({"command":"c"})", std::nullopt},
      {"Stop", R"({"type":"command","command":""})", std::nullopt},
      {"Stop", R"({"type":"command","command":"c","timeout":5.0})", std::nullopt},
      {"Stop", R"({"type":"command","command":"c","timeout":"5"})", std::nullopt},
      {"Notification", R"({"type":"command","command":"c"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CodexHookHash(c.event, c.handler), c.hash) << c.handler;

  // Effective timeouts: the same hash as the explicit value.
  auto same = [](std::string_view event, std::string_view a, std::string_view b) {
    // The object is left open, so a and b start with a comma or are empty.
    std::string base = R"({"type":"command","command":"c")";
    return CodexHookHash(event, base + std::string(a) + "}") == CodexHookHash(event, base + std::string(b) + "}");
  };
  EXPECT_TRUE(same("Stop", "", R"(,"timeout":600)"));
  EXPECT_TRUE(same("Stop", R"(,"timeout":null)", R"(,"timeout":600)"));
  EXPECT_TRUE(same("Stop", R"(,"timeout":0)", R"(,"timeout":1)"));
  EXPECT_TRUE(same("Interrupt", "", R"(,"timeout":1)"));
  EXPECT_TRUE(same("SessionEnd", R"(,"timeout":9)", R"(,"timeout":3)"));
  // Stop has no upper limit, so 9 is not cut to 3 as it is for SessionEnd.
  EXPECT_FALSE(same("Stop", R"(,"timeout":9)", R"(,"timeout":3)"));
}

TEST(CodexTrustTest, States) {
  auto installed = InstallCodex("", "/x");
  ASSERT_TRUE(installed.ok());
  std::string enabled_false = TrustAll(kPath);
  // Goes in right after the first table header, so just one record is disabled and one is enough
  // to lose trust.
  enabled_false.insert(enabled_false.find("\n") + 1, "enabled = false\n");
  std::string other_hash = TrustAll(kPath);
  // Swaps the first hex digit for another one, skipping the 7 characters of the prefix; the hash
  // keeps its length and is sure to differ.
  other_hash.replace(other_hash.find("sha256:") + 7, 1, other_hash[other_hash.find("sha256:") + 7] == '0' ? "1" : "0");
  struct Case {
    std::string name, hooks, config;
    TrustState state;
  };
  // These cases all yield a state, not an error, even where state has the wrong type or the hook
  // text is blank.
  const Case cases[] = {
      {"all trusted", *installed, TrustAll(kPath), TrustState::kTrusted},
      {"enabled as a string", *installed, TrustAll(kPath, "enabled = \"no\"\n"), TrustState::kTrusted},
      {"one disabled", *installed, enabled_false, TrustState::kUntrusted},
      {"one hash differs", *installed, other_hash, TrustState::kUntrusted},
      {"other path", *installed, TrustAll("/elsewhere/hooks.json"), TrustState::kUntrusted},
      {"no config", *installed, "", TrustState::kUntrusted},
      {"state not a table", *installed, "hooks = { state = 1 }\n", TrustState::kUntrusted},
      {"blank hooks", " \n", "", TrustState::kUntrusted},
      {"not installed", R"({"hooks":{}})", TrustAll(kPath), TrustState::kUntrusted},
  };
  for (const Case& c : cases) {
    auto state = CodexTrust(kPath, c.hooks, c.config);
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error();
    EXPECT_EQ(*state, c.state) << c.name;
  }
}

TEST(CodexTrustTest, PositionsBehindUserGroups) {
  auto installed = InstallCodex(
      R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"a"},{"type":"command","command":"b"}]}]}})",
      "/x");
  ASSERT_TRUE(installed.ok());
  std::string config = TrustAll(kPath);
  // The user's group holds index 0, so the managed PreToolUse handler sits at 1:0 while the config
  // still names 0:0. Moving that one record is enough, since the other events kept their
  // positions.
  EXPECT_EQ(*CodexTrust(kPath, *installed, config), TrustState::kUntrusted);
  size_t at = config.find(":pre_tool_use:0:0");
  config.replace(at, 17, ":pre_tool_use:1:0");
  EXPECT_EQ(*CodexTrust(kPath, *installed, config), TrustState::kTrusted);
}

TEST(CodexTrustTest, Errors) {
  auto installed = InstallCodex("", "/x");
  ASSERT_TRUE(installed.ok());
  // The edits below search for text exactly as InstallCodex formats it. If that layout changes,
  // find returns npos and replace throws. Each edit hits the first match, which is why the errors
  // name SessionStart.
  std::string extra_key = *installed;
  extra_key.replace(extra_key.find("\"timeout\": 5"), 12, "\"timeout\": 5, \"description\": \"d\"");
  std::string matcher = *installed;
  matcher.replace(matcher.find("{\n        \"hooks\""), 1, "{\"matcher\": \"*\",");
  std::string null_matcher = *installed;
  null_matcher.replace(null_matcher.find("{\n        \"hooks\""), 1, "{\"matcher\": null,");
  struct Case {
    std::string hooks, config, error;
  };
  // The first four fail on the hook file before the config is parsed. The last needs a complete
  // install, or the result would be untrusted before the broken TOML is reached.
  const Case cases[] = {
      {extra_key, "", "hooks.json entry for SessionStart is not in the form Corvane installs"},
      {matcher, "", "hooks.json entry for SessionStart is not in the form Corvane installs"},
      {"not json", "", "settings are not valid JSON"},
      {R"({"other":1})", "", R"(hooks.json has an unknown key "other")"},
      {*installed, "[broken", "codex config.toml is not valid TOML"},
  };
  for (const Case& c : cases) {
    auto state = CodexTrust(kPath, c.hooks, c.config);
    ASSERT_FALSE(state.ok()) << c.error;
    EXPECT_EQ(state.error().message(), c.error);
  }
  // A null matcher is accepted where "*" is an error.
  EXPECT_EQ(*CodexTrust(kPath, null_matcher, TrustAll(kPath)), TrustState::kTrusted);
}

TEST(CodexTrustTest, ReadsConfigBesideTheHookFile) {
  testsupport::TempDir dir;
  std::string path = dir / "hooks.json";
  auto installed = InstallCodex("", "/x");
  ASSERT_TRUE(installed.ok());
  // No config.toml exists yet, which reads as an empty one.
  EXPECT_EQ(*CodexTrustFile(path, *installed), TrustState::kUntrusted);
  // The records must name the temporary path, as it is part of their keys.
  dir.Write("config.toml", TrustAll(path));
  EXPECT_EQ(*CodexTrustFile(path, *installed), TrustState::kTrusted);
  // A folder in the file's place makes the read fail with something other than "not found". The
  // hooks.json beside it need not exist, because its text is passed in.
  dir.Mkdir("dir/config.toml");
  auto unreadable = CodexTrustFile(dir / "dir/hooks.json", *installed);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message().rfind("read codex config: ", 0), 0u) << unreadable.error();
}

}  // namespace
}  // namespace corvane::hooks
