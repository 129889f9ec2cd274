/*
 * Writes text as JSON strings in two styles. AppendJSONString copies unescaped runs in one piece,
 * while AppendMinimalJSONString goes rune by rune. Both rely on DecodeRune to find invalid UTF-8,
 * which shows as kRuneError with width 1; a genuine U+FFFD in the text is three bytes wide and is
 * kept.
 */
#include "core/internal/strfmt/json.h"

#include "core/internal/strfmt/utf8.h"

namespace corvane::strfmt {

void AppendJSONString(std::string& out, std::string_view s, bool escape_html) {
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  // Copies the bytes from start up to i, so it must run before i moves past the byte being
  // escaped, and start must be moved afterwards. For "a\tb" it copies "a" at the tab, and the last
  // call copies "b".
  auto flush = [&] { out.append(s, start, i - start); };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool html = c == '<' || c == '>' || c == '&';
      if (c >= 0x20 && c != '"' && c != '\\' && !(escape_html && html)) {
        i++;
        continue;
      }
      flush();
      out.push_back('\\');
      switch (c) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default:
          out.append("u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.width == 1) {
      flush();
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush();
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.width;
      start = i;
      continue;
    }
    i += d.width;
  }
  flush();
  out.push_back('"');
}

void AppendMinimalJSONString(std::string& out, std::string_view s, bool escape_separators) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    // In a longer sequence this is the lead byte, 0x80 or more, so it cannot match the quote,
    // backslash or control tests below.
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (r.rune == kRuneError && r.width == 1) {
      out += "\xef\xbf\xbd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
    } else if (escape_separators && (r.rune == 0x2028 || r.rune == 0x2029)) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, r.width));
    }
    // The one place where the loop advances, for every branch; the escaped ASCII characters are
    // one byte wide.
    s.remove_prefix(r.width);
  }
  out += '"';
}

}  // namespace corvane::strfmt
