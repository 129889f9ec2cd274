/*
 * Converts chosen instants to the wire form and back, checking both fields and the round trip.
 */
#include "core/internal/rpc/timestamp.h"

#include <gtest/gtest.h>

namespace corvane::rpc {
namespace {

TEST(Timestamp, TimestampKeepsNanosecondsWithinTheSecond) {
  struct Case {
    clock::Time t;
    int64_t seconds;
    int32_t nanos;
  };
  // Seconds round down and nanos stay positive: one nanosecond before 1970 is second -1 plus
  // 999999999 nanoseconds, not 0 and -1.
  const Case cases[] = {
      {clock::Time(), -62135596800, 0},
      {clock::Time::FromUnix(0, 0), 0, 0},
      {clock::Time::FromUnix(1700000000, 1), 1700000000, 1},
      {clock::Time::FromUnixNano(-1), -1, 999999999},
      {clock::Time::FromUnix(-5, 500000000), -5, 500000000},
  };
  for (const Case& c : cases) {
    google::protobuf::Timestamp ts = Timestamp(c.t);
    EXPECT_EQ(ts.seconds(), c.seconds) << c.t;
    EXPECT_EQ(ts.nanos(), c.nanos) << c.t;
    EXPECT_EQ(FromTimestamp(ts), c.t) << c.t;
  }
}

}  // namespace
}  // namespace corvane::rpc
