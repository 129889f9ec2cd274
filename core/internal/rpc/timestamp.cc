/*
 * Splits an instant into whole seconds and nanoseconds and joins them again, leaving range
 * handling to clock::Time.
 */
#include "core/internal/rpc/timestamp.h"

namespace corvane::rpc {

google::protobuf::Timestamp Timestamp(clock::Time t) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(t.Unix());
  ts.set_nanos(t.Nanosecond());
  return ts;
}

clock::Time FromTimestamp(const google::protobuf::Timestamp& ts) {
  return clock::Time::FromUnix(ts.seconds(), ts.nanos());
}

}  // namespace corvane::rpc
