/*
 * Checks Base64 in both directions, then the texts the decoder accepts or must refuse.
 */
#include "core/internal/strfmt/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::strfmt {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  // The lengths cover every remainder by 3, with and without full groups before the tail: 255
  // leaves none, 256 leaves one byte and 5 leaves two.
  for (size_t n : {0, 1, 2, 3, 4, 5, 255, 256}) {
    std::string bytes = all.substr(0, n);
    std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(Base64Decode(text), bytes) << n;
  }
  EXPECT_EQ(Base64Encode("hi"), "aGk=");
  EXPECT_EQ(Base64Encode("hi!"), "aGkh");
  EXPECT_EQ(Base64Encode("h"), "aA==");
}

// Refusals come from different checks. "a" and "aGk==" fail on length, while "aG=k" fails in the
// alphabet lookup. In "====" only two characters are taken as padding, and the other two are then
// refused as body text.
TEST(Base64, DecodeRefusesWhatIsNotBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"aGk", "hi"},     // padding left out
      {"aA", "h"},
      {"aGk=", "hi"},
      {"aA==", "h"},
      {"a", std::nullopt},       // not a whole byte
      {"aGk==", std::nullopt},   // too much padding
      {"aG=k", std::nullopt},    // padding inside
      {"aGk*", std::nullopt},    // outside the alphabet
      {"aGk =", std::nullopt},
      {"====", std::nullopt},
      {"aGkh\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace corvane::strfmt
