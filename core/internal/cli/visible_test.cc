#include "core/internal/cli/visible.h"

#include <gtest/gtest.h>

namespace corvane::cli {
namespace {

TEST(Visible, EscapesWhatCouldHideOrRewriteText) {
  struct Case {
    std::string in;
    bool keep;
    std::string want;
  };
  const Case cases[] = {
      {"plain text", false, "plain text"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", false, "caf\xc3\xa9 \xf0\x9f\x98\x80"},  // é and an emoji
      {"a\tb\nc", false, "a\\tb\\nc"},
      {"a\tb\nc", true, "a\tb\nc"},
      {"\x1b[31mred", true, "\\x1b[31mred"},
      {"\r\x7f\x01", true, "\\x0d\\x7f\\x01"},
      {"\xff", false, "\\xff"},
      {"\xe2\x80", false, "\\xe2\\x80"},        // a truncated sequence, byte by byte
      {"\xc0\xaf", false, "\\xc0\\xaf"},        // an overlong form
      {"\xef\xbf\xbd", false, "\xef\xbf\xbd"},  // a real U+FFFD stays
      {"\xc2\x85", false, "\\u0085"},           // C1 control
      {"\xe2\x80\xa8\xe2\x80\xa9", true, "\\u2028\\u2029"},
      {"zero\xe2\x80\x8bwidth", false, "zero\\u200bwidth"},
      {"\xe2\x80\x8d", false, "\\u200d"},       // zero-width joiner
      {"\xe2\x80\xae", false, "\\u202e"},       // right-to-left override
      {"\xef\xbb\xbf", false, "\\ufeff"},       // byte order mark
      {"soft\xc2\xad", false, "soft\\u00ad"},   // soft hyphen
      {"\xf3\xa0\x80\x81", false, "\\ue0001"},  // language tag: more than four digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Visible(c.in, c.keep), c.want) << c.in;
  }
}

}  // namespace
}  // namespace corvane::cli
