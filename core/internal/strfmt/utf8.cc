/*
 * Decodes and encodes UTF-8 by hand, with ICU used only to classify white space. DecodeRune is the
 * base: the validating, repairing and trimming functions loop over it and advance by the width it
 * returns, which is at least 1 for non-empty input, so the loops end. They recognise a bad byte by
 * kRuneError together with width 1, because an encoded U+FFFD gives the same rune with width 3.
 */
#include "core/internal/strfmt/utf8.h"

#include <unicode/uchar.h>

namespace corvane::strfmt {

namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};

  // The second byte's range depends on the first so that overlong forms,
  // surrogates and values past U+10FFFF are rejected without decoding them.
  size_t width;
  // These bounds apply to the second byte only. E0 80 AF fails as its second byte is below A0
  // (overlong), and ED A0 80 fails as it is above 9F (it would be the surrogate U+D800).
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  // C0 and C1 could only start overlong forms, so they fall through to the error branch.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    width = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    width = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    width = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  // Must precede the reads of p[1] and beyond, which would otherwise run past the end of s.
  if (s.size() < width) return {kRuneError, 1};
  if (p[1] < lo || p[1] > hi) return {kRuneError, 1};
  // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
  r = (r << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < width; i++) {
    if (!Continuation(p[i])) return {kRuneError, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, width};
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.width == 1) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_invalid = false;
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    bool invalid = r.rune == kRuneError && r.width == 1;
    if (invalid) {
      // Only the first byte of an invalid run writes a replacement; in_invalid silences the rest
      // until a valid rune resets it.
      if (!in_invalid) AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(0, r.width));
    }
    in_invalid = invalid;
    s.remove_prefix(r.width);
  }
  return out;
}

// One forward pass: begin is fixed at the first non-space, and end moves past each later one, so
// inner spaces stay. If all is space, both remain 0 and the result is empty.
std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0, end = 0;
  bool seen = false;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    bool space = !(d.rune == kRuneError && d.width == 1) && u_isUWhiteSpace(static_cast<UChar32>(d.rune));
    if (!space) {
      if (!seen) begin = i;
      seen = true;
      end = i + d.width;
    }
    i += d.width;
  }
  return s.substr(begin, end - begin);
}

}  // namespace corvane::strfmt
