/*
 * Checks setting text and rewrites it so that different spellings of one value end up as the same
 * text. Settings reaches these functions through the registry, both for newly proposed text and
 * for rows read back at start. Each one therefore has to accept its own output, and tightening a
 * rule makes stored rows that break it give way to the pinned or default value. The functions keep
 * no state of their own between calls.
 */
#include "core/internal/settings/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "core/internal/settings/errors.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::settings {

namespace {

// Counted in decoded characters, not bytes: 64 characters of three bytes each, 192 bytes in all,
// still fit.
constexpr size_t kMaxPlanName = 64;
constexpr int kMaxPrice = 100000;
constexpr size_t kMaxBundleIDBytes = 255;
constexpr size_t kMaxBundleIDs = 50;
constexpr char kExampleBundleID[] = "com.microsoft.VSCode";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Needs a decoded character, not a byte: U+00C0 is C3 80 in UTF-8, and its second byte would
// wrongly match the upper range.
bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// Digits, optionally followed by a point and one or two digits.
bool IsPriceText(std::string_view s) {
  // Stricter than from_chars, which would also read "-1", "1e3" or "inf". For "12.34" i stops at 2
  // and decimals is 5 - 2 - 1 = 2; "5." leaves 0 and is refused, as is ".5" for having no leading
  // digit.
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  size_t decimals = s.size() - i - 1;
  return (decimals == 1 || decimals == 2) && std::all_of(s.begin() + i + 1, s.end(), IsDigit);
}

bool IsBundleIDChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '-';
}

// Dot-separated words of letters, digits, "_" and "-", none of them empty.
bool IsBundleID(std::string_view s) {
  // True once the current word has a character. A dot while it is false means a leading or doubled
  // dot; false at the end means a trailing dot or empty text.
  bool word = false;
  for (char c : s) {
    if (c == '.') {
      if (!word) return false;
      word = false;
    } else if (IsBundleIDChar(c)) {
      word = true;
    } else {
      return false;
    }
  }
  return word;
}

}  // namespace

errs::Result<std::string> ValidateBool(std::string_view text) {
  if (text == "true" || text == "false") return std::string(text);
  return errs::Errorf("{}: {}: want true or false", ErrInvalid, strfmt::QuoteBounded(text));
}

errs::Result<std::string> ValidateDuration(std::string_view text, clock::Duration min, clock::Duration max) {
  auto d = clock::ParseDuration(text);
  if (!d.ok()) return errs::Errorf("{}: {}: want a duration such as 24h", ErrInvalid, strfmt::QuoteBounded(text));
  if (*d < min || *d > max) {
    return errs::Errorf("{}: {}: want between {} and {}", ErrInvalid, strfmt::QuoteBounded(text),
                        clock::FormatDuration(min), clock::FormatDuration(max));
  }
  // Formatting the parsed value drops the original spelling, so "90m" and "1h30m" are stored
  // alike.
  return clock::FormatDuration(*d);
}

errs::Result<std::string> ValidateEnum(std::string_view text, const std::vector<std::string>& words) {
  if (std::find(words.begin(), words.end(), text) != words.end()) return std::string(text);
  return errs::Errorf("{}: {}: want {}", ErrInvalid, strfmt::QuoteBounded(text), fmt::join(words, ", "));
}

errs::Result<std::string> ValidatePlanName(std::string_view text) {
  // The name travels in wire messages, which must hold valid UTF-8; a bad
  // byte could otherwise only come from a hand-edited database.
  if (!strfmt::ValidUTF8(text)) return errs::Errorf("{}: not valid UTF-8", ErrInvalid);
  size_t count = 0;
  bool control = false;
  // Runs to the end even after a control character, so the length error can give the full count
  // and comes before the control error.
  for (std::string_view rest = text; !rest.empty();) {
    strfmt::DecodedRune d = strfmt::DecodeRune(rest);
    control = control || IsControl(d.rune);
    ++count;
    rest.remove_prefix(d.width);
  }
  if (count > kMaxPlanName) {
    return errs::Errorf("{}: {} characters, want at most {}", ErrInvalid, count, kMaxPlanName);
  }
  if (control) return errs::Errorf("{}: control characters are not allowed", ErrInvalid);
  return std::string(text);
}

errs::Result<std::string> ValidatePlanPrice(std::string_view text) {
  // Empty is the default of the price keys and has to pass; IsPriceText would refuse it for having
  // no digits.
  if (text.empty()) return std::string();
  if (!IsPriceText(text)) {
    return errs::Errorf("{}: {}: want a price in dollars, such as 200, with at most two decimals", ErrInvalid,
                        strfmt::QuoteBounded(text));
  }
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The limit itself is allowed: "100000" passes and "100000.01" does not. A run of digits too
  // long for a double sets ec and is refused too.
  if (ec != std::errc() || end != text.data() + text.size() || v > kMaxPrice) {
    return errs::Errorf("{}: {}: want a price in dollars, such as 200, up to {}", ErrInvalid,
                        strfmt::QuoteBounded(text), kMaxPrice);
  }
  return FormatPrice(v);
}

// Splits at commas and keeps the first of each repeat, in the order given: "b.c, a.b,,b.c" becomes
// "b.c,a.b". The kept pieces are views into text, joined into a new string before returning.
errs::Result<std::string> ValidateBundleIDs(std::string_view text) {
  std::vector<std::string_view> kept;
  std::set<std::string_view> seen;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        strfmt::TrimUnicodeSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty() && seen.insert(piece).second) {
      if (piece.size() > kMaxBundleIDBytes || !IsBundleID(piece)) {
        return errs::Errorf("{}: {}: want bundle ids such as {}", ErrInvalid, strfmt::QuoteBounded(piece),
                            kExampleBundleID);
      }
      kept.push_back(piece);
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma start equals the text's size, where find gives npos and substr an
    // empty piece, so the loop ends cleanly.
    start = comma + 1;
  }
  // Counted after empty pieces and repeats are dropped, so 60 pieces with 10 repeats still fit.
  if (kept.size() > kMaxBundleIDs) {
    return errs::Errorf("{}: {} bundle ids: want at most {}", ErrInvalid, kept.size(), kMaxBundleIDs);
  }
  return fmt::format("{}", fmt::join(kept, ","));
}

// The largest doubles take 309 digits in fixed notation, which the buffer must hold. to_chars
// ignores the locale, so the decimal sign is a point everywhere.
std::string FormatPrice(double v) {
  // Fixed notation without a precision is the shortest that reads back.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::string();
  return std::string(buf, end);
}

}  // namespace corvane::settings
