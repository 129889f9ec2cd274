/*
 * Builds rollout lines as JSON text, runs them through CodexDecoder and checks the responses,
 * errors and state that come out. Meta, Count, Record and Settings each write one kind of line,
 * and Lines feeds them in order while keeping a single State, so a test can stop, look at the
 * state and feed more. The last tests leave the decoder aside and check CodexRoot on made-up
 * environments and LocateCodex on a temporary folder tree.
 */
#include "core/internal/transcript/codex.h"

#include <gtest/gtest.h>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/time_zone.h"

namespace corvane::transcript {
namespace {

// The two ids differ only in their second group, so code that compared just the first eight digits
// would take parent and fork for the same thread.
constexpr char kThread[] = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr char kParent[] = "0199a1b2-0000-7e5f-8a9b-0c1d2e3f4a5b";

// Without a parent the line still has "forked_from_id", as an empty string, and the decoder has to
// treat that as not forked.
std::string Meta(std::string_view id, std::string_view forked = "") {
  return R"({"timestamp":"2026-03-01T10:00:00Z","type":"session_meta","payload":{"id":")" + std::string(id) +
         R"(","forked_from_id":")" + std::string(forked) + R"(","cli_version":"0.169.0"}})";
}

// The numbers are running totals of the thread, not the usage of one response. `total` is written
// as given, not summed up from the others, and becomes the last part of the response key. Doubled
// braces are fmt's way to write a single one.
std::string Count(int64_t input, int64_t cached, int64_t output, int64_t total) {
  return fmt::format(
      R"({{"timestamp":"2026-03-01T10:01:00Z","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":)"
      R"({{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{},"reasoning_output_tokens":0,"total_tokens":{}}}}}}}}})",
      input, cached, output, total);
}

// The record names its own thread, apart from the session's, so a test can place a parent's record
// inside a fork's rollout.
std::string Record(std::string_view thread, std::string_view id, int64_t input, int64_t output) {
  return fmt::format(
      R"({{"timestamp":"2026-03-01T10:02:00Z","type":"token_usage_record","payload":{{"thread_id":"{}","response_id":"{}",)"
      R"("usage":{{"input_tokens":{},"output_tokens":{}}}}}}})",
      thread, id, input, output);
}

// `settings` goes in as raw JSON, which lets a test tell a null member from an empty string.
std::string Settings(std::string_view thread, std::string_view settings) {
  return R"({"timestamp":"2026-03-01T10:00:00Z","type":"event_msg","payload":{"type":"thread_settings_applied","thread_id":")" +
         std::string(thread) + R"(","thread_settings":)" + std::string(settings) + "}}";
}

// Decodes lines in order as Read would (state put back on an error).
struct Lines {
  State state;
  std::vector<Response> out;
  std::vector<std::string> errors;

  // The decoder is new on each call while state, out and errors carry on, so whatever must outlast
  // a call has to be in State.
  void Feed(const std::vector<std::string>& lines) {
    CodexDecoder dec;
    for (const std::string& line : lines) {
      // Decode may have changed the state before it found the error, so a copy is taken before
      // each line.
      State before = state;
      errs::Error err = dec.Decode(line, state, out);
      if (err) {
        state = before;
        errors.push_back(err.message());
      }
    }
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> k;
    for (const Response& r : out) k.push_back(r.Key);
    return k;
  }
};

// Totals run 100, 250, 250, 40, 90. The second response is the difference to the first: input 200
// - 80 = 120, output 50 - 20 = 30. The repeated 250 adds nothing. The drop to 40 counts as a
// reset: the key's middle number goes to 1 and the count is taken whole, input 30. The last one is
// again a difference, 70 - 30 = 40.
TEST(CodexTest, CumulativeCountsWithReset) {
  Lines run;
  run.Feed({Meta(kThread), R"({"type":"turn_context","payload":{"model":"gpt-5"}})", Count(80, 0, 20, 100),
            Count(200, 0, 50, 250), Count(200, 0, 50, 250), Count(30, 0, 10, 40), Count(70, 0, 20, 90)});
  EXPECT_TRUE(run.errors.empty());
  std::string t = kThread;
  EXPECT_EQ(run.Keys(), (std::vector<std::string>{"codex:t:" + t + ":0:100", "codex:t:" + t + ":0:250",
                                                  "codex:t:" + t + ":1:40", "codex:t:" + t + ":1:90"}));
  ASSERT_EQ(run.out.size(), 4u);
  EXPECT_EQ(run.out[1].Input, 120);
  EXPECT_EQ(run.out[1].Output, 30);
  EXPECT_EQ(run.out[2].Input, 30);
  EXPECT_EQ(run.out[2].Output, 10);
  EXPECT_EQ(run.out[3].Input, 40);
  EXPECT_EQ(run.out[0].Model, "gpt-5");
  EXPECT_EQ(run.state.Resets, 1);
  EXPECT_EQ(run.state.Version, "0.169.0");
  EXPECT_EQ(run.out[0].At, *clock::ParseRFC3339("2026-03-01T10:01:00Z"));
}

// Input is reported without its cached part. Here 10 - 50 would be -40, so it stops at 0, while
// CacheRead keeps the 50.
TEST(CodexTest, CachedAboveInputNeverGivesNegativeInput) {
  Lines run;
  run.Feed({Meta(kThread), Count(10, 50, 5, 60)});
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0].Input, 0);
  EXPECT_EQ(run.out[0].CacheRead, 50);
}

// The parent's meta line must not replace the thread id, and the parent's settings must not end
// the replay. Replayed counts give no response but still move the totals to 160 input, so the
// first own count gives 240 - 160 = 80 and not 240.
TEST(CodexTest, ForkReplaysUntilItsOwnSettings) {
  Lines run;
  run.Feed({Meta(kThread, kParent), Meta(kParent), Count(80, 0, 20, 100),
            Settings(kParent, R"({"model":"x"})"), Count(160, 0, 40, 200)});
  EXPECT_TRUE(run.out.empty());
  EXPECT_TRUE(run.state.Replaying);
  EXPECT_EQ(run.state.ThreadID, kThread);
  run.Feed({Settings(kThread, R"({"model":"gpt-5.1","service_tier":"flex"})"), Count(240, 0, 60, 300)});
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0].Input, 80);
  EXPECT_EQ(run.out[0].Model, "gpt-5.1");
  EXPECT_EQ(run.out[0].Tier, "flex");
  // A null tier leaves the earlier one in place; only an empty string clears it.
  run.Feed({Settings(kThread, R"({"service_tier":null})")});
  EXPECT_EQ(run.state.Tier, "flex");
  run.Feed({Settings(kThread, R"({"service_tier":""})")});
  EXPECT_EQ(run.state.Tier, "");
}

// A parent's record neither gives a response nor ends the replay; one with the fork's own thread
// id does both. From then on counts only update the totals, since a response from the count of 200
// would bill resp_1 twice.
TEST(CodexTest, RecordsEndCumulativeCounting) {
  Lines run;
  run.Feed({Meta(kThread, kParent), Record(kParent, "resp_p", 5, 5), Count(10, 0, 10, 20)});
  EXPECT_TRUE(run.out.empty());
  EXPECT_TRUE(run.state.Replaying);
  run.Feed({Record(kThread, "resp_1", 7, 3), Count(100, 0, 100, 200), Record(kThread, "", 1, 1),
            Record(kThread, "resp_0", 0, 0)});
  // The record without an id is an error, while resp_0, with no usage at all, is passed over
  // silently.
  EXPECT_EQ(run.Keys(), std::vector<std::string>{"codex:r:resp_1"});
  EXPECT_EQ(run.errors, std::vector<std::string>{"codex usage record has no response id"});
  EXPECT_TRUE(run.state.SawRecords);
  EXPECT_FALSE(run.state.Replaying);
  EXPECT_EQ(run.state.Total.Total, 200);
}

// Before the meta line there is no thread id to build a key from. The early count therefore serves
// only as the base: 90 - 80 = 10 input and 30 - 20 = 10 output.
TEST(CodexTest, CountBeforeSessionSetsTotalsOnly) {
  Lines run;
  run.Feed({Count(80, 0, 20, 100), Meta(kThread), Count(90, 0, 30, 120)});
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0].Input, 10);
  EXPECT_EQ(run.out[0].Output, 10);
}

TEST(CodexTest, BadLines) {
  // In the out of range case, replace() with length 0 inserts a cache write of 1 beside a cached
  // count that is already the largest int64_t, so their sum no longer fits.
  struct Case {
    std::string line, err;
  } cases[] = {
      {R"({"type":"session_meta","payload":[1]})", "malformed codex rollout line"},
      {R"({"type":"session_meta","payload":{"id":5}})", "malformed codex rollout line"},
      {"{\"usage\":", "malformed codex rollout line"},
      {Count(-1, 0, 5, 4), "codex rollout line has a negative count"},
      {Count(1, 9223372036854775807, 0, 1).replace(Count(1, 9223372036854775807, 0, 1).find("\"output_tokens\""), 0,
                                                 "\"cache_write_input_tokens\":1,"),
       "codex rollout line has an out of range count"},
      {R"({"timestamp":"never","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1,"total_tokens":1}}}})",
       "codex rollout line has invalid timestamp"},
  };
  // Each bad line follows a good meta line and must give exactly one error, with the totals still
  // at 0 afterwards.
  for (const Case& c : cases) {
    Lines run;
    run.Feed({Meta(kThread), c.line});
    EXPECT_EQ(run.errors, std::vector<std::string>{c.err}) << c.line;
    EXPECT_EQ(run.state.Total.Total, 0) << c.line;
  }
  // Odd shapes that are no errors: a payload that is a string on a line type without usage, and a
  // token count whose info is null.
  Lines quiet;
  quiet.Feed({Meta(kThread), R"({"type":"response_item","payload":"x"})",
              R"({"type":"event_msg","payload":{"type":"token_count","info":null}})"});
  EXPECT_TRUE(quiet.errors.empty());
}

// An empty CODEX_HOME entry is passed over and the search goes on to the next one.
TEST(CodexTest, Root) {
  EXPECT_EQ(CodexRoot({"CODEX_HOME=", "CODEX_HOME=/c"}, "/h"), "/c");
  EXPECT_EQ(CodexRoot({}, "/h"), "/h/.codex");
}

// The zone is fixed because day folders go by local date. Both ends of the range fall on 29 March
// in Berlin, so the 28th to the 30th are searched, and the 27th and 31st must stay out. The clocks
// go forward that day, which makes it 23 hours long.
TEST(CodexTest, LocateSearchesDaysAroundTheRangeThenTheArchive) {
  testsupport::ScopedTimeZone tz("Europe/Berlin");
  testsupport::TempDir dir;
  std::string name = std::string("rollout-2026-03-29T01-00-00-") + kThread + ".jsonl";
  for (const char* day : {"2026/03/27", "2026/03/28", "2026/03/29", "2026/03/30", "2026/03/31", "2026/04/01"}) {
    dir.Write(std::string("sessions/") + day + "/" + name, "");
  }
  // Another thread's rollout in a searched folder must not be returned.
  dir.Write("sessions/2026/03/29/rollout-x-0199a1b2-0000-0000-0000-000000000000.jsonl", "");
  dir.Write("archived_sessions/" + name, "");
  // 2026-03-28T23:30Z is already the 29th in Berlin; one day range.
  auto got = LocateCodex(dir.path(), kThread, *clock::ParseRFC3339("2026-03-28T23:30:00Z"),
                         *clock::ParseRFC3339("2026-03-29T20:00:00Z"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, (std::vector<std::string>{dir / ("sessions/2026/03/28/" + name), dir / ("sessions/2026/03/29/" + name),
                                           dir / ("sessions/2026/03/30/" + name), dir / ("archived_sessions/" + name)}));

  // Upper-case digits are accepted, and so is a range whose ends are equal.
  std::string upper = "0199A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B";
  EXPECT_TRUE(LocateCodex(dir.path(), upper, clock::Time::FromUnix(0, 0), clock::Time::FromUnix(0, 0)).ok());
  // Braces, missing hyphens and a bare wildcard are refused with an error, not answered with an
  // empty list.
  for (const char* bad : {"{0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}", "0199a1b2c3d47e5f8a9b0c1d2e3f4a5b", "*"}) {
    auto r = LocateCodex(dir.path(), bad, clock::Time::FromUnix(0, 0), clock::Time::FromUnix(0, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid codex thread id");
  }
  auto backwards = LocateCodex(dir.path(), kThread, clock::Time::FromUnix(10, 0), clock::Time::FromUnix(0, 0));
  ASSERT_FALSE(backwards.ok());
  EXPECT_EQ(backwards.error().message(), "codex time range ends before it starts");
}

}  // namespace
}  // namespace corvane::transcript
