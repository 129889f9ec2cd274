// The orvik program run as a real process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/internal/proc/child.h"
#include "core/internal/testsupport/run.h"

namespace {

using corvane::proc::Outcome;

Outcome RunOrvik(const std::vector<std::string>& args) {
  corvane::proc::Command cmd;
  cmd.args = {ORVIK_BIN};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  return corvane::testsupport::RunProgram(cmd);
}

TEST(Orvik, VersionFlag) {
  // Only the first list spells out its type; the others convert to the element type deduced from
  // it. The last case pins that --json leaves the version line as plain text.
  for (const auto& args : {std::vector<std::string>{"--version"}, {"-v"}, {"--json", "--version"}}) {
    Outcome r = RunOrvik(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "orvik version v0.1.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Orvik, HelpExitsZero) {
  // The empty list is orvik with no arguments, which has to behave like the explicit forms: help
  // on stdout, nothing on stderr, status 0.
  for (const auto& args : {std::vector<std::string>{}, {"--help"}, {"-h"}, {"help"}}) {
    Outcome r = RunOrvik(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Run coding agents side by side"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--json"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Orvik, UnknownCommandOrFlagIsOneErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: any single "orvik: " line
  };
  const Case cases[] = {
      {{"frobnicate"}, "orvik: unknown command \"frobnicate\" for \"orvik\"\n"},
      {{"--frobnicate"}, ""},
      {{"help", "--frobnicate"}, ""},
  };
  for (const Case& c : cases) {
    Outcome r = RunOrvik(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_TRUE(r.err.starts_with("orvik: ")) << r.err;
      // The first newline has to be the last byte, which makes it exactly one line: for "orvik:
      // x\n" the size is 9 and find gives 8. A second line would put the first newline earlier,
      // and a missing one gives npos.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_NE(r.err.find("--frobnicate"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
