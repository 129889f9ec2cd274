// Digests of byte strings, as lower-case hex.
#ifndef CORVANE_DIGEST_DIGEST_H_
#define CORVANE_DIGEST_DIGEST_H_

#include <string>
#include <string_view>

namespace corvane::digest {

// The SHA-256 of data: 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

}  // namespace corvane::digest

#endif  // CORVANE_DIGEST_DIGEST_H_
