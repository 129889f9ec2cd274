// The gRPC request and response headers that carry more than a constant.
//
//   auto timeout = h2rpc::ParseTimeout("250m");   // 250 ms
//   std::string v = h2rpc::PercentEncode("100% done");  // "100%25 done"
#ifndef CORVANE_H2RPC_METADATA_H_
#define CORVANE_H2RPC_METADATA_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/internal/clock/duration.h"

namespace corvane::h2rpc {

// The value of grpc-timeout: 1 to 8 digits and a unit, H M S m u n (hours
// down to nanoseconds). Nothing for anything else.
std::optional<clock::Duration> ParseTimeout(std::string_view value);

// grpc-message's encoding: bytes outside the printable ASCII range, and
// '%', as %XX.
std::string PercentEncode(std::string_view text);

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_METADATA_H_
