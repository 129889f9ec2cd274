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
