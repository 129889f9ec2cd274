/*
 * Checks the exact text EncodeLine writes, which lines DecodeLine accepts or refuses, and that a
 * record survives the trip through both.
 */
#include "core/internal/eventlog/event.h"

#include <gtest/gtest.h>

namespace corvane::eventlog {
namespace {

TEST(EventLogLine, EncodeKeysInOrderEmptiesLeftOut) {
  Event full{.Seq = 8,
             .Time = clock::Time::FromUnix(1781637440, 500000000),
             .Type = "session_changed",
             .Project = "p",
             .Workspace = "w",
             .Session = "s",
             .Payload = R"( {"seq": "3", "epoch": "abc"} )"};
  // The payload loses its outer and inner blanks, and half a second, 500000000 ns, prints as ".5"
  // without trailing zeros.
  EXPECT_EQ(*EncodeLine(full),
            R"({"seq":8,"time":"2026-06-16T19:17:20.5Z","type":"session_changed","project":"p",)"
            R"("workspace":"w","session":"s","payload":{"seq":"3","epoch":"abc"}})");

  // With zero nanoseconds the time has no fraction at all, and the four empty members leave no
  // keys behind.
  Event bare{.Seq = 1, .Time = clock::Time::FromUnix(1781637440, 0), .Type = "project_removed"};
  EXPECT_EQ(*EncodeLine(bare), R"({"seq":1,"time":"2026-06-16T19:17:20Z","type":"project_removed"})");

  // Seq, time and type are written even when zero or empty.
  Event nanos{.Time = clock::Time::FromUnix(0, 123456789)};
  EXPECT_EQ(*EncodeLine(nanos), R"({"seq":0,"time":"1970-01-01T00:00:00.123456789Z","type":""})");
}

TEST(EventLogLine, EncodeRefusesPayloadThatIsNotJSON) {
  auto line = EncodeLine({.Type = "x", .Payload = "{oops"});
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().message(), "payload is not valid JSON");
}

TEST(EventLogLine, DecodeReadsBackWhatWasWritten) {
  // The quote and the line feed need escaping to come back intact. The payload is already compact,
  // so encoding does not change it and the texts can be compared directly.
  Event in{.Seq = 42,
           .Time = clock::Time::FromUnix(1781637440, 7),
           .Type = "workspace.script",
           .Project = "q\"uote",
           .Workspace = "w\n",
           .Payload = R"({"script":"setup","exit_code":1,"timed_out":false,"output":"x"})"};
  auto out = DecodeLine(*EncodeLine(in));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->Seq, in.Seq);
  EXPECT_EQ(out->Time, in.Time);
  EXPECT_EQ(out->Type, in.Type);
  EXPECT_EQ(out->Project, in.Project);
  EXPECT_EQ(out->Workspace, in.Workspace);
  EXPECT_EQ(out->Session, "");
  EXPECT_EQ(out->Payload, in.Payload);
}

TEST(EventLogLine, DecodeAcceptsAndRefuses) {
  struct Case {
    const char* line;
    bool ok;
    // Compared only for accepted lines; in the refused cases the 0 has no effect.
    uint64_t seq;
  };
  // Among the accepted lines, an unknown key with a nested value is skipped, and of two "seq"
  // members the last one wins, giving 4.
  const Case cases[] = {
      {R"({})", true, 0},
      {R"( {"seq":5, "other":{"x":[1,2]}, "type":null} )", true, 5},
      {R"({"seq":null,"time":null,"payload":null})", true, 0},
      {R"({"seq":3,"seq":4})", true, 4},
      {R"({"payload": [1, 2 ,3], "seq":9})", true, 9},
      {"", false, 0},
      {"not json", false, 0},
      {R"([1])", false, 0},
      {R"({"seq":"5"})", false, 0},
      {R"({"seq":-5})", false, 0},
      {R"({"seq":5.5})", false, 0},
      {R"({"time":"yesterday"})", false, 0},
      {R"({"time":5})", false, 0},
      {R"({"type":1})", false, 0},
      {R"({"seq":1} x)", false, 0},
      {R"({"seq":1)", false, 0},
      {R"({"payload":{oops}})", false, 0},
  };
  for (const Case& c : cases) {
    auto event = DecodeLine(c.line);
    EXPECT_EQ(event.ok(), c.ok) << c.line;
    if (event.ok()) {
      EXPECT_EQ(event->Seq, c.seq) << c.line;
    }
  }
}

TEST(EventLogLine, DecodeKeepsPayloadAsWritten) {
  // Decoding copies the payload's text instead of parsing it, so the inner blanks and the final
  // zero of 1.50 stay. The blanks around the value are not part of it.
  auto event = DecodeLine(R"({"seq":1,"payload": { "a" : 1.50 } })");
  ASSERT_TRUE(event.ok());
  EXPECT_EQ(event->Payload, R"({ "a" : 1.50 })");
}

}  // namespace
}  // namespace corvane::eventlog
