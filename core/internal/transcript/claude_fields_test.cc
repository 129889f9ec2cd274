/*
 * Checks that the quick scan and the full parser agree on transcript lines. Line builds an
 * ordinary line with places for extra text, the first test checks its field values, the second
 * runs a table of shapes through both readers, and the third moves a short mark through a string.
 * The comparison goes one way: a scan that succeeds must be matched by the parser with equal
 * fields, while a scan that gives up proves nothing about the line.
 */
#include "core/internal/transcript/claude_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::transcript {
namespace {

// A line as Claude Code writes it, with extra members spliced in.
std::string Line(std::string_view top = "", std::string_view usage = "", std::string_view text = "hello") {
  // The arguments go in as raw JSON. top needs a comma at its end, because "message" follows it,
  // and usage needs one at its start, because it comes after the last usage member. text sits
  // between quotes, so its escapes are read as JSON escapes.
  return R"({"parentUuid":null,"isSidechain":false,"type":"assistant","timestamp":"2026-03-01T10:00:00.123Z",)"
         R"("requestId":"req_1","version":"2.1.0",)" +
         std::string(top) +
         R"("message":{"id":"msg_1","model":"claude-sonnet-4-5","role":"assistant","content":[{"type":"text",)"
         R"("text":")" +
         std::string(text) +
         R"("}],"stop_reason":null,"usage":{"input_tokens":12,"output_tokens":340,"cache_read_input_tokens":52000,)"
         R"("cache_creation_input_tokens":1200,"cache_creation":{"ephemeral_5m_input_tokens":1000,)"
         R"("ephemeral_1h_input_tokens":200},"server_tool_use":{"web_search_requests":1},"service_tier":"standard",)"
         R"("speed":"fast","inference_geo":"us")" +
         std::string(usage) + "}}}";
}

// The expected values all differ from each other and from the defaults, so two fields swapped or
// one left unset would show.
TEST(ClaudeFieldsTest, UsualLine) {
  ClaudeFields f;
  ASSERT_TRUE(ScanClaudeFields(Line(), f));
  EXPECT_EQ(f.Type, "assistant");
  EXPECT_EQ(f.Timestamp, "2026-03-01T10:00:00.123Z");
  EXPECT_EQ(f.RequestID, "req_1");
  EXPECT_EQ(f.Version, "2.1.0");
  EXPECT_TRUE(f.HasMessage && f.HasUsage && f.HasSplit && f.HasTools);
  EXPECT_EQ(f.ID, "msg_1");
  EXPECT_EQ(f.Model, "claude-sonnet-4-5");
  EXPECT_EQ(f.Input, 12);
  EXPECT_EQ(f.Output, 340);
  EXPECT_EQ(f.CacheRead, 52000);
  EXPECT_EQ(f.Creation, 1200);
  EXPECT_EQ(f.Split5m, 1000);
  EXPECT_EQ(f.Split1h, 200);
  EXPECT_EQ(f.WebSearch, 1);
  EXPECT_EQ(f.Tier, "standard");
  EXPECT_EQ(f.Speed, "fast");
  EXPECT_EQ(f.Geo, "us");
}

// Whatever the scan accepts the parser accepts with the same fields; what
// the scan gives up on is the parser's to accept or refuse.
TEST(ClaudeFieldsTest, ScanAgreesWithTheParser) {
  // scanned and parsed are the expected returns of the two readers. Scanned without parsed must
  // not occur in the table, as it would break the rule being tested. The number rows show the
  // limits: 19 digits that fit int64 are left to the parser, 20 digits that do not fit are refused
  // by both, and a long number in an unwanted member passes both. The nesting row has 100
  // brackets, more than the scan's limit of 64.
  struct Case {
    std::string name, line;
    bool scanned, parsed;
  } cases[] = {
      {"usual", Line(), true, true},
      {"empty object", "{}", true, true},
      {"white space between tokens", "{ \"type\" :\t\"assistant\" ,\r\n\"message\" : { } }  ", true, true},
      {"nulls are absent", R"({"type":null,"message":{"id":null,"usage":{"input_tokens":null,"cache_creation":null}}})",
       true, true},
      {"message null", R"({"type":"assistant","message":null,"x":"\"usage\""})", true, true},
      {"escapes in other text", Line("", "", R"(a\nb\t\"q\"\\ \/ \u00e9 \u0000)"), true, true},
      {"UTF-8 in other text", Line("", "", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), true, true},
      {"literals and arrays", Line(R"("a":[true,false,null,[],{},-0,0,12,-7,"s"],)"), true, true},
      {"negative count", R"({"type":"assistant","message":{"usage":{"input_tokens":-12}}})", true, true},
      {"wanted keys in other objects", Line(R"("other":{"usage":{"input_tokens":"x"},"type":5},)"), true, true},
      {"escape in a wanted value", R"({"type":"assist\u0061nt"})", false, true},
      {"escape in a key", R"({"typ\u0065":"assistant"})", false, true},
      {"surrogate pair", Line("", "", R"(\ud83d\ude00)"), false, true},
      {"lone surrogate", Line("", "", R"(\ud83d)"), false, false},
      {"fraction in other value", Line(R"("cost":1.5,)"), false, true},
      {"exponent in other value", Line(R"("n":1e3,)"), false, true},
      {"fraction in a count", R"({"message":{"usage":{"input_tokens":12.0}}})", false, false},
      {"count of 19 digits", R"({"message":{"usage":{"input_tokens":1234567890123456789}}})", false, true},
      {"count past int64", R"({"message":{"usage":{"input_tokens":99999999999999999999}}})", false, false},
      {"long other number", Line(R"("n":123456789012345678901234567890,)"), true, true},
      {"repeated wanted key", R"({"type":"user","type":"assistant"})", false, true},
      {"repeated other key", R"({"a":1,"a":2,"type":"assistant"})", true, true},
      {"wanted of another type", R"({"type":5})", false, false},
      {"usage not an object", R"({"message":{"usage":[1]}})", false, false},
      {"text after the object", Line() + " x", false, false},
      {"two objects", "{}{}", false, false},
      {"control byte in a string", "{\"a\":\"x\x01y\"}", false, false},
      {"invalid UTF-8", Line("", "", "bad \xc3\x28 byte"), false, false},
      {"overlong UTF-8", Line("", "", "\xc0\xaf"), false, false},
      {"leading zero", R"({"a":01})", false, false},
      {"bad escape", R"({"a":"\x"})", false, false},
      {"short unicode escape", R"({"a":"\u12"})", false, false},
      {"unfinished", Line().substr(0, 120), false, false},
      {"trailing comma", R"({"a":1,})", false, false},
      {"bad literal", R"({"a":nul})", false, false},
      {"not an object", R"(["usage"])", false, false},
      {"byte-order mark", "\xef\xbb\xbf{}", false, true},
      {"deep nesting", R"({"a":)" + std::string(100, '[') + std::string(100, ']') + "}", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeFields scanned, parsed;
    bool s = ScanClaudeFields(c.line, scanned);
    bool p = ParseClaudeFields(c.line, parsed);
    EXPECT_EQ(s, c.scanned);
    EXPECT_EQ(p, c.parsed);
    // After a scan that gave up, scanned may be half filled, so the fields are compared only on
    // success.
    if (s) {
      EXPECT_TRUE(p);
      EXPECT_TRUE(scanned == parsed);
    }
  }
}

// Strings are skimmed a word at a time: a byte that needs a look is found
// at every place in the word, in other text and in a wanted value alike.
TEST(ClaudeFieldsTest, ScanAgreesWithTheParserWhereverAByteFallsInAString) {
  // Escapes, control bytes, 0x7F, valid and broken UTF-8, and two plain characters.
  const std::string_view marks[] = {"\\\"", "\\\\", "\\u00e9", "\x01", "\x1f", "\x7f",
                                    "\xc3\xa9", "\xc3\x28", "\xff", " ", "~"};
  for (std::string_view mark : marks) {
    // The scan starts its words at the string's first byte, so places 0 to 7 fall in the first
    // eight bytes, 8 to 15 in the next eight, and 16 and 17 after them. The filler is 17 bytes in
    // all, so 17 - at ends at 0 and does not wrap.
    for (size_t at = 0; at < 18; ++at) {
      std::string text = std::string(at, 'a') + std::string(mark) + std::string(17 - at, 'b');
      // Here the mark lands in version and model, which are stored, and an escape makes the scan
      // give up. In Line it lands in text that is only skipped, where the same escape is accepted.
      std::string wanted = R"({"type":"assistant","version":")" + text + R"(","message":{"model":")" + text + R"("}})";
      for (const std::string& line : {Line("", "", text), wanted}) {
        SCOPED_TRACE(line);
        ClaudeFields scanned, parsed;
        bool s = ScanClaudeFields(line, scanned);
        bool p = ParseClaudeFields(line, parsed);
        if (s) {
          EXPECT_TRUE(p);
          EXPECT_TRUE(scanned == parsed);
        }
        // Plain text and valid UTF-8 are scanned, never left to the parser.
        if (mark == " " || mark == "~" || mark == "\x7f" || mark == "\xc3\xa9") {
          // 0x7F belongs here because the scan stops only at bytes below 0x20 or above 0x7F, a
          // quote or a backslash.
          EXPECT_TRUE(s);
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvane::transcript
