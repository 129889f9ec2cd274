/*
 * Checks the reader on literal inputs: compaction, string decoding, number limits, nesting and the
 * walk through one array holding several kinds of value. Refusals matter as much as results, so
 * several tests run lists of malformed text.
 */
#include "core/internal/jsonx/reader.h"

#include <gtest/gtest.h>

namespace corvane::jsonx {
namespace {

TEST(AppendCompact, KeepsStringsDropsSpace) {
  std::string out = "x";
  EXPECT_TRUE(AppendCompact(out, " { \"a b\" : [ 1 , 2.5e3 , true , null ] , \"c\":\"\\\" }\" } \n"));
  EXPECT_EQ(out, R"(x{"a b":[1,2.5e3,true,null],"c":"\" }"})");

  // The x already in the output shows that a refusal leaves no partial copy behind, even for {}
  // {}, whose first value is valid.
  for (const char* bad : {"", "{", "[1,]", "01", "1.", "-", "tru", "{\"a\"}", "{} {}", "\"\t\"", "'a'"}) {
    std::string untouched = "x";
    EXPECT_FALSE(AppendCompact(untouched, bad)) << bad;
    EXPECT_EQ(untouched, "x");
  }
}

TEST(Reader, ReaderStringsAndNumbers) {
  // Covers a plain escape, a surrogate pair that joins into U+1F600, an escaped slash and a lone
  // surrogate that becomes U+FFFD.
  Reader strings(R"( "\u00e9\ud83d\ude00\/\ud800x" )");
  EXPECT_EQ(strings.String(), "\xc3\xa9\xf0\x9f\x98\x80/\xef\xbf\xbdx");
  EXPECT_TRUE(strings.AtEnd());
  // Bytes that are not UTF-8 read as U+FFFD, one each, as the encoder
  // writes them: a record read and written again stays the same.
  Reader raw("\"a\xc1\xe9\xf0\x9f\x98\x80\xed\xa0\x80" "b\"");
  // The last three replacements come from ed a0 80, a surrogate written as bytes, which counts as
  // three bad bytes.
  EXPECT_EQ(raw.String(), "a\xef\xbf\xbd\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                          "b");

  struct Case {
    const char* in;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"1\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Reader(c.in).Unsigned(), c.want) << c.in;
}

TEST(Reader, ReaderRefusesDeepNesting) {
  // Twice kMaxDepth and properly closed, so depth alone is the reason for refusal.
  std::string deep(2000, '[');
  deep.append(2000, ']');
  EXPECT_FALSE(Reader(deep).Value().has_value());
  std::string fine(100, '[');
  fine.append(100, ']');
  EXPECT_EQ(Reader(fine).Value(), fine);
}

TEST(Reader, KindsOfValue) {
  Reader in(R"( [ true , false , -0.5e+3 , 12 , null , "s" ] )");
  EXPECT_EQ(in.Peek(), '[');
  ASSERT_TRUE(in.Consume('['));
  EXPECT_EQ(in.Peek(), 't');
  EXPECT_EQ(in.Bool(), true);
  ASSERT_TRUE(in.Consume(','));
  EXPECT_EQ(in.Bool(), false);
  ASSERT_TRUE(in.Consume(','));
  EXPECT_EQ(in.Number(), "-0.5e+3");  // the text as written
  ASSERT_TRUE(in.Consume(','));
  // The failed Bool passes only white space, so Number can still read the 12.
  EXPECT_EQ(in.Bool(), std::nullopt);
  EXPECT_EQ(in.Number(), "12");
  ASSERT_TRUE(in.Consume(','));
  EXPECT_TRUE(in.ConsumeNull());
  ASSERT_TRUE(in.Consume(','));
  EXPECT_EQ(in.Peek(), '"');
  EXPECT_EQ(in.String(), "s");
  ASSERT_TRUE(in.Consume(']'));
  EXPECT_EQ(in.Peek(), '\0');
  EXPECT_TRUE(in.AtEnd());
  // The closing bracket is byte 45; Peek has also passed the space after it.
  EXPECT_EQ(in.offset(), 46u);

  for (const char* bad : {"01", "-", "1.", "1e", "+1", ".5"}) {
    Reader r(bad);
    auto n = r.Number();
    // For 01 Number does return 0, but with the 1 left over; the others return nothing.
    EXPECT_FALSE(n.has_value() && r.AtEnd()) << bad;
  }
}

}  // namespace
}  // namespace corvane::jsonx
