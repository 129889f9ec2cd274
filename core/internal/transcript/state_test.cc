/*
 * Pins the exact text FormatState writes and what ParseState accepts, since stored states must
 * stay readable.
 */
#include "core/internal/transcript/state.h"

#include <gtest/gtest.h>

namespace corvane::transcript {
namespace {

TEST(StateTest, FreshStateIsEmptyObject) { EXPECT_EQ(FormatState(State{}), "{}"); }

TEST(StateTest, KeysInOrderAndRoundTrip) {
  State s;
  // Fields are set in the reverse of the written order, so the expected text shows that the order
  // comes from FormatState.
  s.SawRecords = true;
  s.Replaying = true;
  s.Resets = 2;
  s.Total.Total = 12;
  s.Total.Input = 10;
  s.Tier = "flex";
  s.Model = "gpt-5";
  s.ThreadID = "t";
  s.Discarding = true;
  s.Version = "2.1.3";
  std::string text = FormatState(s);
  EXPECT_EQ(text,
            R"({"version":"2.1.3","discarding":true,"thread_id":"t","model":"gpt-5","tier":"flex",)"
            R"("total":{"input":10,"total":12},"resets":2,"replaying":true,"saw_records":true})");
  auto back = ParseState(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(StateTest, TotalWrittenOnlyWhenACountIsSet) {
  State s;
  // A negative count is still written, because only zero is left out.
  s.Total.Reasoning = -1;
  EXPECT_EQ(FormatState(s), R"({"total":{"reasoning":-1}})");
}

TEST(StateTest, ParseRefusesWhatIsNotAState) {
  // The first four are malformed or not objects; the others hold a known key with a wrong type.
  for (const char* text : {"", "null", "[]", "{", R"({"version":1})", R"({"total":[]})",
                           R"({"resets":1.5})", R"({"total":{"input":"1"}})", R"({"discarding":1})"}) {
    EXPECT_FALSE(ParseState(text).ok()) << text;
  }
  auto s = ParseState(R"({"unknown":[1],"version":null,"resets":3})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Resets, 3);
}

}  // namespace
}  // namespace corvane::transcript
