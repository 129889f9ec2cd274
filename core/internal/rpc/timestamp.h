// clock::Time on the wire, as google.protobuf.Timestamp, and back: the one
// place for this conversion. A small library of its own (rpc_timestamp), so
// that packages below the store can use it.
//
//   *resp.mutable_started_at() = rpc::Timestamp(started);
//   clock::Time at = rpc::FromTimestamp(n.at());
#ifndef CORVANE_RPC_TIMESTAMP_H_
#define CORVANE_RPC_TIMESTAMP_H_

#include <google/protobuf/timestamp.pb.h>

#include "core/internal/clock/time.h"

namespace corvane::rpc {

// Whole seconds since 1970 (negative before) and the nanoseconds within the
// second. The zero time is a real instant here: 0001-01-01, seconds
// -62135596800.
google::protobuf::Timestamp Timestamp(clock::Time t);

// The instant ts stands for; the inverse of Timestamp. Nanoseconds outside
// 0..999999999 carry over into the seconds.
clock::Time FromTimestamp(const google::protobuf::Timestamp& ts);

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_TIMESTAMP_H_
