#include "core/internal/usage/worktime.h"

#include <gtest/gtest.h>

#include "core/internal/clock/rfc3339.h"

namespace corvane::usage {
namespace {

// hhmm must be two-digit hours and minutes, such as 09:05, because the parse result is
// dereferenced at once.
clock::Time At(const char* hhmm) { return *clock::ParseRFC3339(std::string("2025-03-05T") + hhmm + ":00Z"); }

SessionTimeline Timeline(std::vector<std::pair<const char*, const char*>> events) {
  SessionTimeline t;
  t.Session.CreatedAt = At("09:00");
  for (auto [status, at] : events) {
    store::UsageStatus s;
    s.Status = status;
    // idle-turn is a shorthand of these tests for an idle event with TurnEnd set, which starts a
    // wait where plain idle ends one.
    if (s.Status == "idle-turn") {
      s.Status = "idle";
      s.TurnEnd = true;
    }
    s.At = At(at);
    t.Events.push_back(s);
  }
  return t;
}

std::vector<Interval> I(std::vector<std::pair<const char*, const char*>> spans) {
  std::vector<Interval> out;
  for (auto [from, to] : spans) out.push_back({At(from), At(to)});
  return out;
}

TEST(WorktimeTest, Working) {
  auto t = Timeline({{"working", "10:00"}, {"working", "10:05"}, {"waiting", "10:20"}, {"working", "10:30"}, {"idle", "10:45"}});
  EXPECT_EQ(Working(t, At("12:00")), I({{"10:00", "10:20"}, {"10:30", "10:45"}}));

  auto open = Timeline({{"working", "10:00"}});
  EXPECT_EQ(Working(open, At("10:40")), I({{"10:00", "10:40"}}));
  // Ending the session at 10:25 cuts the open interval short, though now is 10:40.
  open.Session.EndedAt = At("10:25");
  EXPECT_EQ(Working(open, At("10:40")), I({{"10:00", "10:25"}}));

  auto prompts = Timeline({{"prompt", "10:00"}, {"prompt", "10:10"}});
  EXPECT_TRUE(Working(prompts, At("11:00")).empty());
  EXPECT_TRUE(Waiting(prompts, At("11:00")).empty());
}

TEST(WorktimeTest, Waiting) {
  // The idle-turn at 10:05 falls inside the open wait, so a single interval from 10:00 is
  // expected.
  auto t = Timeline({{"waiting", "10:00"}, {"idle-turn", "10:05"}, {"prompt", "10:10"}});
  EXPECT_EQ(Waiting(t, At("12:00")), I({{"10:00", "10:10"}}));
  auto capped = Timeline({{"waiting", "10:00"}, {"working", "11:00"}});
  EXPECT_EQ(Waiting(capped, At("12:00")), I({{"10:00", "10:30"}}));
  auto open = Timeline({{"idle-turn", "10:00"}, {"idle", "10:01"}, {"waiting", "10:02"}});
  EXPECT_EQ(Waiting(open, At("10:12")), I({{"10:00", "10:01"}, {"10:02", "10:12"}}));
}

TEST(WorktimeTest, SumUnionWall) {
  Period day{At("00:00"), At("23:00"), ""};
  EXPECT_EQ(Union(I({{"09:00", "09:20"}, {"09:10", "09:30"}}), day), std::chrono::minutes(30));
  EXPECT_EQ(Sum(I({{"09:00", "09:20"}, {"09:10", "09:30"}}), day), std::chrono::minutes(40));
  EXPECT_EQ(Union(I({{"09:00", "09:10"}, {"09:10", "09:20"}}), day), std::chrono::minutes(20));
  EXPECT_EQ(Union({}, day), clock::Duration(0));
  // The interval runs from 23:50 the day before to 00:20, and the part from 00:10 on remains.
  Period late{At("00:10"), At("23:00"), ""};
  EXPECT_EQ(Union({{At("00:00").Add(-std::chrono::minutes(10)), At("00:20")}}, late), std::chrono::minutes(10));

  store::UsageSession s;
  s.CreatedAt = At("08:00");
  Period p{At("09:00"), At("10:00"), ""};
  EXPECT_EQ(Wall(s, p, At("09:30")), std::chrono::minutes(30));
  // now is past the period's end, so the open session is counted up to 10:00.
  EXPECT_EQ(Wall(s, p, At("11:00")), std::chrono::minutes(60));
  s.EndedAt = At("09:05");
  EXPECT_EQ(Wall(s, p, At("11:00")), std::chrono::minutes(5));
}

}  // namespace
}  // namespace corvane::usage
