/*
 * Runs one table of paths through Clean, from empty and root-only input to ".." that cancels a
 * component, stops at the root or stays in front.
 */
#include "core/internal/attachfile/clean.h"

#include <gtest/gtest.h>

namespace corvane::attachfile {
namespace {

// The last case keeps "...", since only one or two dots are special.
TEST(Clean, Table) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/tmp/", "/tmp"},
      {"//tmp//x.png", "/tmp/x.png"},
      {"/tmp/./x", "/tmp/x"},
      {"/tmp/x/..", "/tmp"},
      {"/tmp/../x", "/x"},
      {"/..", "/"},
      {"/../tmp/x", "/tmp/x"},
      {"a/b/../c/", "a/c"},
      {"a/..", "."},
      {"a/../../b", "../b"},
      {"../../a", "../../a"},
      {"./a/./b/.", "a/b"},
      {"/a/...", "/a/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace corvane::attachfile
