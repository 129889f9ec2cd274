/*
 * Tests how single lines become responses, how a file is read through the decoder, and how the
 * transcript root and a session's files are found. Assistant builds a line around a given usage
 * object, and Decode runs one line through a new decoder and returns all that came of it. Tests
 * about several lines pass the state returned for one line into the next call. Errors are compared
 * by their exact text, so a reworded message fails here.
 */
#include "core/internal/transcript/claude.h"

#include <gtest/gtest.h>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/transcript/glob.h"

namespace corvane::transcript {
namespace {

std::string Assistant(std::string_view usage, std::string_view id = "msg_1",
                      std::string_view ts = "2026-03-01T10:00:00.123Z") {
  // An empty id leaves the member out of the line altogether, which is what the hashed key test
  // needs.
  std::string idpart = id.empty() ? "" : R"("id":")" + std::string(id) + R"(",)";
  return R"({"type":"assistant","timestamp":")" + std::string(ts) + R"(","requestId":"req_1","message":{)" +
         idpart + R"("model":"claude-sonnet-4-5","usage":)" + std::string(usage) + "}}";
}

struct Decoded {
  std::vector<Response> out;
  errs::Error err;
  State state;
};

// state is taken by value, so the caller's copy stays as it was and the changed one comes back in
// the result. With a new decoder for each call, only State can carry anything from line to line.
Decoded Decode(std::string_view line, State state = {}) {
  Decoded d;
  ClaudeDecoder dec;
  d.err = dec.Decode(line, state, d.out);
  d.state = state;
  return d;
}

TEST(ClaudeTest, FullResponse) {
  Decoded d = Decode(Assistant(
      R"({"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":30,"cache_creation_input_tokens":40,)"
      R"("cache_creation":{"ephemeral_5m_input_tokens":15,"ephemeral_1h_input_tokens":25},)"
      R"("server_tool_use":{"web_search_requests":2},"service_tier":"standard","speed":"fast","inference_geo":"us"})"));
  ASSERT_TRUE(d.err.ok()) << d.err;
  ASSERT_EQ(d.out.size(), 1u);
  const Response& r = d.out[0];
  EXPECT_EQ(r.Key, "claude:msg_1:req_1");
  EXPECT_EQ(r.Model, "claude-sonnet-4-5");
  EXPECT_EQ(r.Input, 10);
  EXPECT_EQ(r.Output, 20);
  EXPECT_EQ(r.CacheRead, 30);
  // The parts 15 and 25 make up the creation total of 40; they are expected in its place, not on
  // top of it.
  EXPECT_EQ(r.CacheWrite5m, 15);
  EXPECT_EQ(r.CacheWrite1h, 25);
  EXPECT_EQ(r.WebSearch, 2);
  EXPECT_EQ(r.Tier, "standard");
  EXPECT_EQ(r.Speed, "fast");
  EXPECT_EQ(r.Geo, "us");
  EXPECT_EQ(r.At, *clock::ParseRFC3339("2026-03-01T10:00:00.123Z"));
}

// An empty err means the line must decode without error. Some rows work in pairs: a bad timestamp
// is an error when there are tokens to report but not when the counts are zero, and the same usage
// object that counts on an assistant line gives nothing on a user line.
TEST(ClaudeTest, LinesTable) {
  struct Case {
    std::string name, line, err;
    size_t responses;
  } cases[] = {
      {"split zero keeps creation",
       Assistant(R"({"input_tokens":1,"cache_creation_input_tokens":40,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":0}})"),
       "", 1},
      {"web searches alone", Assistant(R"({"input_tokens":0,"server_tool_use":{"web_search_requests":2}})"), "", 0},
      {"bad timestamp", Assistant(R"({"input_tokens":1})", "m", "yesterday"), "claude transcript line has invalid timestamp", 0},
      {"bad timestamp zero counts", Assistant(R"({"input_tokens":0})", "m", "yesterday"), "", 0},
      {"offset timestamp", Assistant(R"({"output_tokens":1})", "m", "2026-03-01T10:00:00+02:00"), "", 1},
      {"negative", Assistant(R"({"input_tokens":-1,"output_tokens":5})"), "claude transcript line has a negative count", 0},
      {"negative split", Assistant(R"({"cache_creation":{"ephemeral_5m_input_tokens":-5,"ephemeral_1h_input_tokens":9}})"),
       "claude transcript line has a negative count", 0},
      {"negative web", Assistant(R"({"input_tokens":1,"server_tool_use":{"web_search_requests":-1}})"),
       "claude transcript line has a negative count", 0},
      {"not an object", R"(["usage"])", "malformed claude transcript line", 0},
      {"not json", R"({"usage":)", "malformed claude transcript line", 0},
      {"count as text", Assistant(R"({"input_tokens":"1"})"), "malformed claude transcript line", 0},
      {"fraction", Assistant(R"({"input_tokens":1.5})"), "malformed claude transcript line", 0},
      {"usage null", R"({"type":"assistant","message":{"usage":null}})", "", 0},
      {"user with usage", R"({"type":"user","message":{"usage":{"input_tokens":5}}})", "", 0},
      {"no usage", R"({"type":"assistant","message":{"id":"x"}})", "", 0},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.line);
    EXPECT_EQ(d.err.ok() ? "" : d.err.message(), c.err) << c.name;
    EXPECT_EQ(d.out.size(), c.responses) << c.name;
  }
  // Takes the first row by its index, so that row must stay first. Its split is all zeros beside a
  // creation total of 40, and the 40 tokens are expected as five-minute writes instead of being
  // lost.
  Decoded split = Decode(cases[0].line);
  EXPECT_EQ(split.out[0].CacheWrite5m, 40);
  EXPECT_EQ(split.out[0].CacheWrite1h, 0);
}

// The key must depend on the content alone: the same line gives the same key twice, and one more
// output token gives another. The fixed digest also pins the order of the hashed texts and their
// separators, so a change there, which would give known messages new keys, fails the test.
TEST(ClaudeTest, HashedKeyForMessagesWithoutId) {
  std::string line = Assistant(R"({"input_tokens":3,"output_tokens":4})", "");
  Decoded a = Decode(line);
  Decoded b = Decode(line);
  ASSERT_EQ(a.out.size(), 1u);
  EXPECT_EQ(a.out[0].Key, b.out[0].Key);
  // SHA-256 of the seven texts, each followed by a zero byte.
  EXPECT_EQ(a.out[0].Key, "claude:h:ba6f0f529db14de3f3abd067c428522d89787d321cbe2e47e3e81bdc1464ae94");
  Decoded other = Decode(Assistant(R"({"input_tokens":3,"output_tokens":5})", ""));
  EXPECT_NE(other.out[0].Key, a.out[0].Key);
}

TEST(ClaudeTest, VersionFromAnyLine) {
  // A user line without counts: found without a full parse, nested keys ignored.
  Decoded user = Decode(R"({"type":"user","message":{"content":{"version":"9"}},"version":"2.1.0"})");
  ASSERT_TRUE(user.err.ok());
  EXPECT_EQ(user.state.Version, "2.1.0");
  // Starts from the state that holds 2.1.0; the version inside message must not replace it.
  Decoded nested = Decode(R"({"type":"user","message":{"version":"9"}})", user.state);
  EXPECT_EQ(nested.state.Version, "2.1.0");
  Decoded escaped = Decode(R"({"text":"\"version\":\"7\"","version":"2.\u0032"})");
  EXPECT_EQ(escaped.state.Version, "2.2");
  // The first value ends in an escaped backslash, so the quote after it does close the string.
  // Taking that quote for an escaped one would miss the real version.
  Decoded backslash = Decode(R"({"text":"a\\","version":"2.3","more":"\\\"version\":\"8"})");
  EXPECT_EQ(backslash.state.Version, "2.3");
  // The byte 0xFF cannot occur in UTF-8, so this version is not taken and the earlier one stays.
  Decoded invalid = Decode("{\"version\":\"2\xff\"}", user.state);
  EXPECT_EQ(invalid.state.Version, "2.1.0");
  Decoded refused = Decode(R"({"version":"3","message":{"usage":{"input_tokens":-1}},"type":"assistant"})",
                           user.state);
  EXPECT_FALSE(refused.err.ok());
}

// The first line names the version and is itself counted under it: three lines, one response, and
// one line refused for its negative count.
TEST(ClaudeTest, ReadCountsUnderTheNewVersion) {
  testsupport::TempDir dir;
  std::string path = dir.Write(
      "p/s.jsonl", R"({"type":"user","version":"2.0.1"})" "\n" +
                       Assistant(R"({"input_tokens":3})") + "\n" + Assistant(R"({"input_tokens":-3})") + "\n");
  auto file = Open(path, dir.path());
  ASSERT_TRUE(file.ok());
  ClaudeDecoder dec;
  auto res = Read(*file, Cursor{}, dec, 1 << 20);
  ASSERT_TRUE(res.ok()) << res.error();
  ASSERT_EQ(res->Responses.size(), 1u);
  EXPECT_EQ(res->Responses[0].Version, "2.0.1");
  EXPECT_EQ(res->Health["2.0.1"], (Counts{3, 1, 1}));
}

// An empty entry does not end the search, so the later /c is found; with nothing but an empty
// entry the home folder is used.
TEST(ClaudeTest, Root) {
  EXPECT_EQ(ClaudeRoot({"HOME=/h", "CLAUDE_CONFIG_DIR=", "X=1", "CLAUDE_CONFIG_DIR=/c"}, "/h"), "/c/projects");
  EXPECT_EQ(ClaudeRoot({"CLAUDE_CONFIG_DIR="}, "/h"), "/h/.claude/projects");
}

TEST(ClaudeTest, LocateWithSubagents) {
  testsupport::TempDir dir;
  // The folder name is full of glob characters, so the search works only if root is matched
  // literally.
  std::string root = dir.Mkdir("pro[j]*");
  dir.Write("pro[j]*/b/s1.jsonl", "");
  dir.Write("pro[j]*/a/s1.jsonl", "");
  dir.Write("pro[j]*/a/s1/subagents/agent-2.jsonl", "");
  dir.Write("pro[j]*/a/s1/subagents/agent-1.jsonl", "");
  dir.Write("pro[j]*/a/s1/subagents/other.jsonl", "");
  dir.Write("pro[j]*/a/s1/subagents/agent-3.json", "");
  dir.Write("pro[j]*/a/s2.jsonl", "");
  // One folder too deep, so it must not be found, just like the wrong prefix, the wrong extension
  // and the other session above.
  dir.Write("pro[j]*/a/b/s1.jsonl", "");
  auto got = LocateClaude(root, "s1");
  ASSERT_TRUE(got.ok()) << got.error();
  // Files were written with b before a and agent-2 before agent-1, so this order has to come from
  // sorting.
  EXPECT_EQ(*got, (std::vector<std::string>{root + "/a/s1.jsonl", root + "/a/s1/subagents/agent-1.jsonl",
                                           root + "/a/s1/subagents/agent-2.jsonl", root + "/b/s1.jsonl"}));
  // An unknown session is an empty list and not an error.
  auto none = LocateClaude(root, "s9");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  for (const char* id : {"", "a/s1", ".s1", ".."}) {
    // The root does not exist, yet the error must be the one about the id.
    auto bad = LocateClaude("/nonexistent", id);
    ASSERT_FALSE(bad.ok()) << id;
    EXPECT_EQ(bad.error().message(), "invalid agent session id");
  }
  // The closing bracket needs no escape, since it means nothing special once the opening one is
  // escaped.
  EXPECT_EQ(GlobEscape(R"(a\b*c?d[e])"), R"(a\\b\*c\?d\[e])");
}

}  // namespace
}  // namespace corvane::transcript
