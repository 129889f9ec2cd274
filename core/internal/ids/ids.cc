#include "core/internal/ids/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "core/internal/log/logger.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::ids {

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t kRandomBytes = 8;

// Fills buf from getrandom(2). Interrupted or short reads are retried; any
// other failure (a kernel without getrandom, a seccomp filter) is fatal,
// logged first.
void FillRandom(uint8_t* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = sys::RetryEINTR([&] { return getrandom(buf + done, len - done, 0); });
    if (n < 0) {
      log::Default().Error("ids: no random source", {{"err", sys::Errno("random source", errno)}});
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string New() {
  uint8_t raw[kRandomBytes];
  FillRandom(raw, sizeof raw);

  // 64 bits give 13 base32 digits (the last one partial); the first 12 take
  // the top 60 bits, most significant first, as the standard encoding does.
  uint64_t bits = 0;
  for (uint8_t b : raw) bits = (bits << 8) | b;
  std::string id(kLength, '\0');
  for (size_t i = 0; i < kLength; i++) {
    id[i] = kAlphabet[(bits >> (64 - 5 * (i + 1))) & 0x1F];
  }
  return id;
}

std::string NewUUID() {
  uint8_t b[16];
  FillRandom(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < sizeof b; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

bool Valid(std::string_view text) {
  if (text.size() != kLength) return false;
  for (char c : text) {
    bool letter = c >= 'a' && c <= 'z';
    bool digit = c >= '2' && c <= '7';
    if (!letter && !digit) return false;
  }
  return true;
}

}  // namespace corvane::ids
