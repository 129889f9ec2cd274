#include "core/internal/transcript/json_fields.h"

#include <cstring>

#include "core/internal/strfmt/utf8.h"

namespace corvane::transcript {
namespace {

// The position of the quote closing the string that starts at `start`, or
// line.size(). Long string values are most of a transcript's bytes, so the
// quotes are found with memchr and an escaped one told by the backslashes
// before it.
size_t StringEnd(std::string_view line, size_t start) {
  for (size_t j = start; j < line.size(); ++j) {
    const void* q = memchr(line.data() + j, '"', line.size() - j);
    if (q == nullptr) break;
    j = static_cast<size_t>(static_cast<const char*>(q) - line.data());
    size_t b = j;
    while (b > start && line[b - 1] == '\\') --b;
    if ((j - b) % 2 == 0) return j;
  }
  return line.size();
}

}  // namespace

std::string ScanTopLevelString(std::string_view line, std::string_view key) {
  int depth = 0;
  bool expect_key = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '{' || c == '[') {
      ++depth;
      expect_key = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',') {
      expect_key = depth == 1;
    } else if (c == '"') {
      size_t start = i + 1;
      size_t j = StringEnd(line, start);
      if (j >= line.size()) return "";
      std::string_view text = line.substr(start, j - start);
      i = j;
      if (!expect_key) continue;
      expect_key = false;
      if (text.find('\\') != std::string_view::npos || text != key) continue;
      // The value: white space, a colon, white space, then a string.
      size_t k = j + 1;
      while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == ':')) ++k;
      if (k >= line.size() || line[k] != '"') return "";
      size_t end = line.find('"', k + 1);
      if (end == std::string_view::npos) return "";
      std::string_view value = line.substr(k + 1, end - k - 1);
      if (value.find('\\') != std::string_view::npos) {
        // Escapes: let the parser read the value.
        size_t stop = k + 1;
        while (stop < line.size() && line[stop] != '"') stop += line[stop] == '\\' ? 2 : 1;
        if (stop >= line.size()) return "";
        auto v = ParseJson(line.substr(k, stop - k + 1));
        return v && v->IsString() ? v->AsString() : "";
      }
      // What the parser would refuse is no version either.
      for (char ch : value) {
        if (static_cast<unsigned char>(ch) < 0x20) return "";
      }
      if (!strfmt::ValidUTF8(value)) return "";
      return std::string(value);
    }
  }
  return "";
}

}  // namespace corvane::transcript
