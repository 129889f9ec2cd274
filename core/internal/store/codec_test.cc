/*
 * Exercises the string list codec through its public functions alone. Lists are encoded and
 * decoded again, then hand-written texts are decoded, some to be accepted and some to be refused
 * with a given reason.
 */
#include "core/internal/store/codec.h"

#include <gtest/gtest.h>

namespace corvane::store {
namespace {

// Lists of strings read back as they were written, and any other text is
// refused for what it is, whichever reader takes it.
TEST(Codec, StringLists) {
  // The lists cover the empty list, an empty string, quotes and backslashes, a control character,
  // non-ASCII text and fifty items.
  const std::vector<std::vector<std::string>> lists = {
      {}, {""}, {"sh", "-c", "echo \"hi\"\tthere\\"}, {"ü", "\x01", "/"}, std::vector<std::string>(50, "PATH")};
  for (const auto& list : lists) {
    auto back = DecodeStrings(EncodeStrings(list));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, list);
  }
  // Valid texts the encoder would not write: null, blanks between tokens, a leading byte order
  // mark and escapes.
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } read[] = {
      {"null", {}},
      {" [ \"a\" , \"b\" ] ", {"a", "b"}},
      {"\xEF\xBB\xBF[\"a\"]", {"a"}},
      {"[\"\\u00e9\\n\"]", {"é\n"}},
  };
  for (const Case& c : read) {
    auto got = DecodeStrings(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The first two are valid JSON of the wrong type; the others do not parse at all.
  struct Bad {
    const char* text;
    const char* err;
  } bad[] = {
      {"{}", "JSON object is not an array of strings"},
      {"[\"a\",1]", "array holds a number, not a string"},
      {"[\"a\",]", "invalid JSON"},
      {"[\"a\"] x", "invalid JSON"},
      {"[\"\xff\"]", "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const Bad& b : bad) {
    auto got = DecodeStrings(b.text);
    ASSERT_FALSE(got.ok()) << b.text;
    EXPECT_NE(got.error().message().find(b.err), std::string::npos) << b.text << ": " << got.error();
  }
}

}  // namespace
}  // namespace corvane::store
