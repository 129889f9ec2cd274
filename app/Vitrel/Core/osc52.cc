/*
 * Splits a request at its first semicolon, takes the clipboard from the part before it and sorts
 * the rest into a read, a write or a failure.
 */
#include "app/Vitrel/Core/osc52.h"

#include <optional>

#include "core/internal/strfmt/base64.h"

namespace corvane::vitrel {

Osc52 ParseOsc52(std::string_view request, size_t limit) {
  Osc52 r;
  size_t semi = request.find(';');
  if (semi == std::string_view::npos) return r;
  r.selection.assign(request.substr(0, semi));
  // A c anywhere is enough: "pc" means the standard clipboard.
  r.location = r.selection.empty() || r.selection.find('c') != std::string::npos ? ClipboardLocation::kStandard
                                                                                 : ClipboardLocation::kSelection;
  std::string_view data = request.substr(semi + 1);
  if (data == "?") {
    r.kind = Osc52::kRead;
    return r;
  }
  // Padding can make this estimate two bytes too high, hence the + 2; the exact test follows the
  // decoding.
  if (data.size() / 4 * 3 > limit + 2) {
    r.kind = Osc52::kTooLarge;
    return r;
  }
  std::optional<std::string> text = strfmt::Base64Decode(data);
  if (!text) {
    r.kind = Osc52::kBadBase64;
    return r;
  }
  if (text->size() > limit) {
    r.kind = Osc52::kTooLarge;
    return r;
  }
  r.kind = Osc52::kWrite;
  r.text = std::move(*text);
  return r;
}

}  // namespace corvane::vitrel
