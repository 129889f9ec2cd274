// Base64 of RFC 4648 (the standard alphabet, padded), as terminals carry
// clipboard text in OSC 52.
//
//   strfmt::Base64Encode("hi")   -> "aGk="
//   strfmt::Base64Decode("aGk=") -> "hi"
#ifndef CORVANE_STRFMT_BASE64_H_
#define CORVANE_STRFMT_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace corvane::strfmt {

std::string Base64Encode(std::string_view bytes);

// The bytes, or nullopt for text that is not base64: a byte outside the
// alphabet, a length that is not a whole number of groups once padded, or
// padding anywhere but at the end. The padding may be left out.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace corvane::strfmt

#endif  // CORVANE_STRFMT_BASE64_H_
