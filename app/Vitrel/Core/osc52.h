// A program's OSC 52 clipboard request taken apart: the text after "52;"
// is the selection (letters and digits naming clipboards), a ';', then
// "?" for a read, or the base64 of the text to store.
//
//   Osc52 r = ParseOsc52("c;aGk=");  // r.kind == kWrite, r.text == "hi"
#ifndef CORVANE_VITREL_CORE_OSC52_H_
#define CORVANE_VITREL_CORE_OSC52_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/Vitrel/Core/clipboard.h"

namespace corvane::vitrel {

struct Osc52 {
  enum Kind : uint8_t {
    kRead,
    kWrite,
    kMalformed,  // no ';' after the selection
    kBadBase64,
    kTooLarge,   // more than the limit once decoded
  };
  Kind kind = kMalformed;
  // As the program wrote it, for the answer to a read.
  std::string selection;
  // "c" or no selection is the clipboard; anything else a selection.
  ClipboardLocation location = ClipboardLocation::kStandard;
  std::string text;  // a write's decoded text
};

// limit: the largest text a write may carry, checked before decoding.
Osc52 ParseOsc52(std::string_view request, size_t limit);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_OSC52_H_
