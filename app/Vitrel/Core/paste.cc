#include "app/Vitrel/Core/paste.h"

namespace corvane::vitrel {

bool PasteIsSafe(std::string_view text) {
  return text.find_first_of("\n\r") == std::string_view::npos && text.find(kPasteEnd) == std::string_view::npos;
}

std::string EncodePaste(std::string_view text, bool bracketed) {
  std::string out;
  if (!bracketed) {
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out.push_back(text[i] == '\n' ? '\r' : text[i]);
    }
    return out;
  }
  out.reserve(text.size() + kPasteStart.size() + kPasteEnd.size());
  out.append(kPasteStart);
  size_t body = out.size();
  out.append(text);
  // Taking a marker out can join two pieces into a new one: look again
  // from just before the cut.
  size_t from = body;
  while (true) {
    size_t at = out.find(kPasteEnd, from);
    if (at == std::string::npos) break;
    out.erase(at, kPasteEnd.size());
    from = at >= body + kPasteEnd.size() - 1 ? at - (kPasteEnd.size() - 1) : body;
  }
  out.append(kPasteEnd);
  return out;
}

}  // namespace corvane::vitrel
