#include "app/Vitrel/Core/paste.h"

namespace corvane::vitrel {

bool PasteIsSafe(std::string_view text) {
  return text.find_first_of("\n\r") == std::string_view::npos && text.find(kPasteEnd) == std::string_view::npos;
}

std::string PasteBytes(std::string_view text, bool bracketed) {
  std::string out;
  out.reserve(text.size() + 12);
  if (bracketed) {
    out += "\x1b[200~";
    // Taken out until none is left: removing one may join another.
    std::string body(text);
    size_t at = 0;
    while ((at = body.find(kPasteEnd, at)) != std::string::npos) {
      body.erase(at, kPasteEnd.size());
      at = at >= kPasteEnd.size() - 1 ? at - (kPasteEnd.size() - 1) : 0;
    }
    out += body;
    out += kPasteEnd;
    return out;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' ? '\r' : text[i];
  }
  return out;
}

}  // namespace corvane::vitrel
