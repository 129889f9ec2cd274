/*
 * Pins the exact text of unified diffs, then checks that GNU patch can apply them. A table
 * compares small inputs byte for byte, a large pair shows the switch to full replacement, and the
 * last test runs the real `patch` program in a temporary directory. That test needs `patch` to be
 * installed, and it takes some of its inputs from InstallClaude and UninstallClaude.
 */
#include "core/internal/hooks/diff.h"

#include <gtest/gtest.h>

#include <string>

#include "core/internal/hooks/managed.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::hooks {
namespace {

std::string Lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; i++) out += std::to_string(i) + "\n";
  return out;
}

TEST(DiffTest, Hunks) {
  struct Case {
    std::string name, old_text, new_text, want;
  };
  const Case cases[] = {
      {"equal", "a\n", "a\n", ""},
      {"one line added after line 5", Lines(1, 10), Lines(1, 5) + "new\n" + Lines(6, 10),
       "--- a\n+++ b\n@@ -3,6 +3,7 @@\n 3\n 4\n 5\n+new\n 6\n 7\n 8\n"},
      {"from empty", "", "x\ny\n", "--- a\n+++ b\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"to empty", "x\n", "", "--- a\n+++ b\n@@ -1,1 +0,0 @@\n-x\n"},
      {"no final line feed", "a\n", "a\nb",
       "--- a\n+++ b\n@@ -1,1 +1,2 @@\n a\n+b\n\\ No newline at end of file\n"},
      {"six unchanged between: one hunk", Lines(1, 8), "X\n" + Lines(2, 7) + "Y\n",
       "--- a\n+++ b\n@@ -1,8 +1,8 @@\n-1\n+X\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+Y\n"},
      {"seven unchanged between: two hunks", Lines(1, 9), "X\n" + Lines(2, 8) + "Y\n",
       "--- a\n+++ b\n@@ -1,4 +1,4 @@\n-1\n+X\n 2\n 3\n 4\n@@ -6,4 +6,4 @@\n 6\n 7\n 8\n-9\n+Y\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Diff(c.old_text, c.new_text, "a", "b"), c.want) << c.name;
  }
}

TEST(DiffTest, HugeTextsAreAFullReplacement) {
  std::string a, b;
  for (int i = 0; i < 3000; i++) {
    a += "line " + std::to_string(i) + "\n";
    b += "line " + std::to_string(i) + (i == 1500 ? " changed" : "") + "\n";
  }
  // 3000 by 3000 lines needs 9,000,000 table cells, over the limit, so a single changed line still
  // gives all removals before the additions.
  std::string d = Diff(a, b, "a", "b");
  EXPECT_EQ(d.rfind("--- a\n+++ b\n@@ -1,3000 +1,3000 @@\n-line 0\n", 0), 0u);
  EXPECT_NE(d.find("-line 2999\n+line 0\n"), std::string::npos);
}

// GNU patch, given the old file and the diff, makes the new one.
TEST(DiffTest, PatchAppliesIt) {
  const std::string settings =
      "{\n"
      "    \"model\": \"opus\",\n"
      "    \"hooks\": {\n"
      "        \"Stop\": [ { \"hooks\": [ { \"type\": \"command\", \"command\": \"say done\" } ] } ]\n"
      "    },\n"
      "    \"theme\": \"dark\"\n"
      "}\n";
  auto installed = InstallClaude(settings, "/opt/my tools/orvik");
  ASSERT_TRUE(installed.ok()) << installed.error();
  auto removed = UninstallClaude(*installed);
  ASSERT_TRUE(removed.ok());
  struct Case {
    std::string old_text, new_text;
  };
  const Case cases[] = {
      {settings, *installed},
      {*installed, *removed},
      {"", *installed},
      {"a\nb\nc", "a\nB\nc"},
      {Lines(1, 40), Lines(1, 3) + "x\n" + Lines(5, 30) + Lines(32, 40) + "end"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    std::string old_path = dir.Write("settings.json", c.old_text);
    proc::Command cmd;
    // With -o the result goes to a separate file and the old one stays as written; the diff
    // arrives on standard input.
    cmd.args = {"patch", "-s", "-o", dir / "patched", old_path};
    cmd.input = Diff(c.old_text, c.new_text, old_path, old_path);
    proc::Outcome r = testsupport::RunProgram(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << cmd.input;
    EXPECT_EQ(testsupport::ReadFile(dir / "patched"), c.new_text) << cmd.input;
  }
}

}  // namespace
}  // namespace corvane::hooks
