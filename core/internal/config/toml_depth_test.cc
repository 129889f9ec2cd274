#include "core/internal/config/toml_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::config {
namespace {

TEST(TomlDepth, Measure) {
  const struct {
    std::string text;
    size_t depth;
  } cases[] = {
      {"", 0},
      {"# [a.b.c]\n", 0},
      {"x = 1\n", 1},
      {"[a]\nb.c = [1]\n", 4},
      {"[ a . b ]\n", 2},
      {"[a.\"b.c\".'d.e']\nx = 1\n", 4},
      {"x = \"[a.b.c] {a.b = 1}\" # [x.y.z]\n", 1},
      {"x = '''\n[a.b.c.d]\n'''\ny = \"\"\"a\\\"\"\"b.c\"\"\"\"\n", 1},
      {"x = [[1, [2]], {a.b = {c = 1}}]\n", 5},
      {"x = [\n  1,\n  [\n 2 ] # ]\n]\n", 3},
      {"x = {a = [1, {b.c.d = 1}]}\n", 6},
      // An array of tables adds a level for its elements, and any later
      // path may lead through one.
      {"[[a]]\nx = 1\n", 4},
      {"[[a]]\n[[a.b]]\n[a.b.c]\n", 5},
      {"[a]\nb = 1\n[c]\n", 2},
      // A byte-order mark does not hide the header after it.
      {"\xEF\xBB\xBF[a.b]\nx = 1\n", 3},
      {"x = 1979-05-27 07:32:00Z\n", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeasureTomlDepth(c.text, SIZE_MAX).depth, c.depth) << c.text;
  }
}

TEST(TomlDepth, CheckStopsAtTheLimit) {
  std::string at_limit = "a";
  for (size_t i = 1; i < kMaxTomlDepth; i++) at_limit += ".a";
  EXPECT_TRUE(CheckTomlDepth(at_limit + " = 1\n").ok());
  EXPECT_EQ(CheckTomlDepth("x = 1\n  " + at_limit + ".a = 1\n").message(),
            "line 2, column 3: nested deeper than 64 levels");
  TomlDepth d = MeasureTomlDepth("[" + at_limit + ".a.a.a]\n", kMaxTomlDepth);
  EXPECT_EQ(d.depth, 67u);
  EXPECT_EQ(d.column, 2u);
  // Whatever the text, the measure ends.
  for (const char* text : {"[", "x = [", "x = {", "\"", "'''", "x = \"\"\"", "a.", "x = {a", "=",
                           "x = {,}", "]]]", "\\"}) {
    EXPECT_LE(MeasureTomlDepth(text, SIZE_MAX).depth, 2u) << text;
  }
}

}  // namespace
}  // namespace corvane::config
