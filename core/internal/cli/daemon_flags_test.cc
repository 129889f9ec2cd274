/*
 * Parses word lists with a fresh CLI11 command and checks the flags and the words made from them.
 * Accepted lists go round twice: parsed, written out by DaemonArgs, then parsed again and compared
 * field by field. Refused lists are held to the full error text, so a changed wording fails here.
 */
#include "core/internal/cli/daemon_flags.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

// The flags as a fresh command parses them from args.
errs::Result<DaemonFlags> Parse(std::vector<std::string> args) {
  CLI::App app;
  auto flags = AddDaemonFlags(app);
  // CLI11 takes a vector of words last first: {"--idle-timeout", "0"} has to reach it as {"0",
  // "--idle-timeout"}.
  std::reverse(args.begin(), args.end());
  app.parse(args);
  return flags();
}

TEST(DaemonFlags, ParsedAndHandedOnUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> handed;  // DaemonArgs of the result
    std::optional<clock::Duration> idle;
  };
  // The words handed on may be spelled differently from those given: "1h30m" comes back as
  // "1h30m0s", yet both mean 90 minutes. A value that itself starts with dashes stays joined to
  // its flag.
  const Case cases[] = {
      {{}, {}, std::nullopt},
      {{"--idle-timeout", "0"}, {"--idle-timeout=0s"}, 0s},
      {{"--idle-timeout", "1h30m"}, {"--idle-timeout=1h30m0s"}, 90min},
      {{"--idle-timeout=1.5s"}, {"--idle-timeout=1.5s"}, 1500ms},
      {{"--session-bin", "/opt/x y/orvik-session", "--terminfo-src", "/t"},
       {"--session-bin=/opt/x y/orvik-session", "--terminfo-src=/t"},
       std::nullopt},
      {{"--session-bin", "--odd=name"}, {"--session-bin=--odd=name"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto f = Parse(c.args);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->idleTimeout, c.idle);
    std::vector<std::string> handed = DaemonArgs(*f);
    EXPECT_EQ(handed, c.handed);
    // orvikd reads back what orvik parsed.
    auto again = Parse(handed);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->idleTimeout, f->idleTimeout);
    EXPECT_EQ(again->sessionBin, f->sessionBin);
    EXPECT_EQ(again->terminfoSrc, f->terminfoSrc);
  }
}

TEST(DaemonFlags, RefusesArgumentsAndBadTimeOuts) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "-5s" is a valid duration and fails only the sign check, while "5" already fails to parse for
  // want of a unit.
  const Case cases[] = {
      {{"now"}, "unexpected arguments: [\"now\"]"},
      {{"a", "b c"}, "unexpected arguments: [\"a\" \"b c\"]"},
      {{"--idle-timeout", "-5s"}, "idle timeout -5s must not be negative"},
      {{"--idle-timeout", "5"}, "invalid argument \"5\" for \"--idle-timeout\" flag: time: missing unit in duration \"5\""},
  };
  for (const Case& c : cases) {
    auto f = Parse(c.args);
    ASSERT_FALSE(f.ok()) << c.args.front();
    EXPECT_EQ(f.error().message(), c.err);
  }
}

}  // namespace
}  // namespace corvane::cli
