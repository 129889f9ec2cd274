/*
 * Checks which channel texts are accepted, which source wins and which names follow. Three of the
 * tests walk tables of cases; the Resolve one uses a lookup backed by a map, so it never touches
 * the process environment. The test of Current does change the real ORVIK_CHANNEL and leaves it
 * unset at its end.
 */
#include "core/internal/channel/channel.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::channel {
namespace {

TEST(Channel, Parse) {
  struct Case {
    std::string text;
    std::string want;  // the channel, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"stable", "stable", true},
      {"dev", "dev", true},
      {"Dev", R"(unknown channel "Dev" (want "stable" or "dev"))", false},
      {" dev", R"(unknown channel " dev" (want "stable" or "dev"))", false},
      {"stable\n", R"(unknown channel "stable\n" (want "stable" or "dev"))", false},
      {"", R"(unknown channel "" (want "stable" or "dev"))", false},
  };
  for (const Case& c : cases) {
    auto ch = Parse(c.text);
    // Stops the test on a mismatch, since the next line takes the value or the error according to
    // c.ok.
    ASSERT_EQ(ch.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? ch->str() : ch.error().message(), c.want) << c.text;
  }
}

TEST(Channel, Resolve) {
  struct Case {
    const char* env;  // ORVIK_CHANNEL; nullptr when unset
    std::string build_default;
    std::string want;
    bool ok;
  };
  const Case cases[] = {
      {"dev", "stable", "dev", true},
      {"stable", "dev", "stable", true},
      {nullptr, "stable", "stable", true},
      {nullptr, "dev", "dev", true},
      {"", "dev", "dev", true},  // empty counts as unset
      {"beta", "stable", R"(ORVIK_CHANNEL: unknown channel "beta" (want "stable" or "dev"))", false},
      {"Dev", "dev", R"(ORVIK_CHANNEL: unknown channel "Dev" (want "stable" or "dev"))", false},
      {nullptr, "nightly", R"(default channel: unknown channel "nightly" (want "stable" or "dev"))", false},
  };
  for (const Case& c : cases) {
    // OTHER holds a valid channel in every row, so a Resolve that asked for the wrong name could
    // return dev where stable is wanted. std::less<> lets find take the string_view as it is.
    std::map<std::string, std::string, std::less<>> env{{"OTHER", "dev"}};
    // A null env leaves the key out while "" stores an empty value; lookup returns an empty string
    // for both.
    if (c.env) env["ORVIK_CHANNEL"] = c.env;
    auto lookup = [&](std::string_view name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    auto ch = Resolve(lookup, c.build_default);
    ASSERT_EQ(ch.ok(), c.ok) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(c.ok ? ch->str() : ch.error().message(), c.want);
  }
}

TEST(Channel, CurrentReadsTheEnvironment) {
  // The last argument, 1, overwrites a value inherited from the shell that started the test.
  ASSERT_EQ(setenv("ORVIK_CHANNEL", "dev", 1), 0);
  auto ch = Current();
  ASSERT_TRUE(ch.ok()) << ch.error();
  EXPECT_EQ(ch->str(), "dev");

  ASSERT_EQ(setenv("ORVIK_CHANNEL", "beta", 1), 0);
  EXPECT_FALSE(Current().ok());

  // Without this, beta from the step above would still be set and Current would fail instead of
  // reaching the default.
  ASSERT_EQ(unsetenv("ORVIK_CHANNEL"), 0);
  ch = Current();
  ASSERT_TRUE(ch.ok()) << ch.error();
  EXPECT_EQ(ch->str(), buildinfo::kDefaultChannel);
}

TEST(Channel, Names) {
  struct Case {
    Channel ch;
    std::string bundle, label, root, state, xdg;
  };
  const Case cases[] = {
      {Channel("stable"), "io.mirelot.corvane", "io.mirelot.corvane.orvikd", ".orvik", "Corvane", "corvane"},
      {Channel("dev"), "io.mirelot.corvane.dev", "io.mirelot.corvane.dev.orvikd", ".orvik-dev", "Corvane Dev",
       "corvane-dev"},
      // Anything but "dev", unchecked values included, gets the stable names.
      {Channel("Dev"), "io.mirelot.corvane", "io.mirelot.corvane.orvikd", ".orvik", "Corvane", "corvane"},
      {Channel(), "io.mirelot.corvane", "io.mirelot.corvane.orvikd", ".orvik", "Corvane", "corvane"},
  };
  for (const Case& c : cases) {
    // Adds the channel's text to a failure message, since the five checks below look the same for
    // every row.
    SCOPED_TRACE(c.ch.str());
    EXPECT_EQ(c.ch.BundleID(), c.bundle);
    EXPECT_EQ(c.ch.LaunchdLabel(), c.label);
    EXPECT_EQ(c.ch.RootDirName(), c.root);
    EXPECT_EQ(c.ch.StateDirName(), c.state);
    EXPECT_EQ(c.ch.XDGName(), c.xdg);
  }
}

}  // namespace
}  // namespace corvane::channel
