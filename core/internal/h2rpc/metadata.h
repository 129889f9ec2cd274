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

// grpc-timeout for d, rounded up to what fits in 8 digits; at least "1n".
std::string FormatTimeout(clock::Duration d);

// grpc-message's encoding: bytes outside the printable ASCII range, and
// '%', as %XX.
std::string PercentEncode(std::string_view text);

// PercentEncode undone; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// The value of a binary header ("-bin"): base64, padded or not. Nothing
// when it is not base64.
std::optional<std::string> DecodeBinaryHeader(std::string_view value);

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_METADATA_H_
