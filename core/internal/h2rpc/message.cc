/*
 * Puts the 5-byte prefix before outgoing messages and rebuilds the one incoming message from
 * chunks cut anywhere, with Add carrying its progress across calls in the reader's fields and
 * Finish judging the result at the end.
 */
#include "core/internal/h2rpc/message.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace corvane::h2rpc {

std::string Frame(std::string_view message) {
  // Byte 0 stays zero for uncompressed; a size of 258 gives length bytes 0, 0, 1, 2.
  std::string out(kPrefixSize, '\0');
  auto n = static_cast<uint32_t>(message.size());
  out[1] = static_cast<char>(n >> 24);
  out[2] = static_cast<char>(n >> 16);
  out[3] = static_cast<char>(n >> 8);
  out[4] = static_cast<char>(n);
  out.append(message);
  return out;
}

Status RequestReader::Add(std::string_view bytes) {
  while (failed_.ok() && !bytes.empty()) {
    if (whole_) {
      failed_ = {Code::kInternal, "grpc: more than one request message"};
      break;
    }
    if (prefix_len_ < kPrefixSize) {
      size_t n = std::min(kPrefixSize - prefix_len_, bytes.size());
      std::copy_n(bytes.data(), n, prefix_ + prefix_len_);
      prefix_len_ += n;
      bytes.remove_prefix(n);
      if (prefix_len_ < kPrefixSize) break;
      // Through unsigned char, as a negative char would sign-extend and spoil the length.
      auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(prefix_[i])); };
      if (b(0) != 0) {
        failed_ = {Code::kUnimplemented, "grpc: compressed messages are not supported"};
        break;
      }
      length_ = (b(1) << 24) | (b(2) << 16) | (b(3) << 8) | b(4);
      // Checked before the reserve, so an oversized claim allocates nothing.
      if (length_ > limit_) {
        failed_ = {Code::kResourceExhausted,
                   fmt::format("grpc: received message larger than max ({} vs. {})", length_, limit_)};
        break;
      }
      message_.reserve(length_);
    }
    // For an empty message n is 0 and whole_ is set in the pass that completes the prefix.
    size_t n = std::min(length_ - message_.size(), bytes.size());
    message_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    whole_ = message_.size() == length_;
  }
  return failed_;
}

Status RequestReader::Finish() {
  if (!failed_.ok()) return failed_;
  if (prefix_len_ == 0) return {Code::kInternal, "grpc: request has no message"};
  if (!whole_) return {Code::kInternal, "grpc: request ends inside a message"};
  return {};
}

}  // namespace corvane::h2rpc
