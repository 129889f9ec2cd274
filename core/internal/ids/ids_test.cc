#include "core/internal/ids/ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::ids {
namespace {

TEST(New, ThousandDistinctValidIds) {
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 1000; i++) {
    std::string id = New();
    EXPECT_TRUE(Valid(id)) << id;
    seen.insert(id);
    chars.insert(id.begin(), id.end());
  }
  EXPECT_EQ(seen.size(), 1000u);
  // 12000 random characters use the whole alphabet; a slip in the bit
  // arithmetic would leave some out.
  EXPECT_EQ(chars.size(), 32u);
}

// The shape agents check: 8-4-4-4-12 lower-case hex, version nibble 4,
// variant bits 10; and no two alike.
TEST(NewUUID, VersionFourShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string u = NewUUID();
    ASSERT_EQ(u.size(), 36u) << u;
    for (size_t j = 0; j < u.size(); j++) {
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        ASSERT_EQ(u[j], '-') << u;
      } else {
        ASSERT_TRUE((u[j] >= '0' && u[j] <= '9') || (u[j] >= 'a' && u[j] <= 'f')) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Valid, Table) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"abcdefgh2345", true},
      {"zzzzzz777777", true},
      {"abcdefgh234", false},     // 11
      {"abcdefgh23456", false},   // 13
      {"", false},
      {"Abcdefgh2345", false},
      {"abcdefgh2340", false},
      {"abcdefgh2341", false},
      {"abcdefgh2348", false},
      {"abcdefgh2349", false},
      {"abcdefgh23-5", false},
      {"abcdefghij\xc3\xa9", false},  // 12 bytes, 11 characters
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace corvane::ids
