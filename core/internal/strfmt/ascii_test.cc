/*
 * Checks the ASCII helpers on mixed white space, on bytes above 0x7F and on paths with empty
 * parts.
 */
#include "core/internal/strfmt/ascii.h"

#include <gtest/gtest.h>

namespace corvane::strfmt {
namespace {

TEST(Ascii, TrimLowerAndPercentEncode) {
  EXPECT_EQ(TrimSpace(" \t\v\f\r\n v 1 \n"), "v 1");
  EXPECT_EQ(TrimSpace(" \n\t"), "");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // only ASCII space
  EXPECT_EQ(Trim("\t a \t", " \t"), "a");
  EXPECT_EQ(Lower("GitHub.COM \xc3\x89"), "github.com \xc3\x89");
  EXPECT_EQ(PercentEncode("a b/c~-._\xff"), "a%20b%2Fc~-._%FF");
  EXPECT_EQ(PercentEncode("a b+c", /*space_as_plus=*/true), "a+b%2Bc");
  // The "%" of "%41" becomes "%25", since the input is taken as raw text and never as already
  // encoded.
  EXPECT_EQ(PercentEncodePath("/run/a b/%41?#.sock"), "/run/a%20b/%2541%3F%23.sock");
  EXPECT_EQ(PercentEncodePath("//x/"), "//x/");
}

}  // namespace
}  // namespace corvane::strfmt
