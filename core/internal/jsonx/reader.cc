/*
 * Reads JSON by moving one position through a borrowed text, with each public method skipping
 * white space and then taking one token or value. Value walks nested input recursively through
 * SkipValue, which reuses String, Consume and the literal and number scanners, so skipping a value
 * checks it as strictly as reading it. Scanners stop at the end of their token without judging
 * what follows; the caller's next Consume or AtEnd refuses leftovers. AppendCompact builds on this
 * by checking a whole text before copying it.
 */
#include "core/internal/jsonx/reader.h"

#include "core/internal/strfmt/utf8.h"

namespace corvane::jsonx {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hexadecimal digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The whole text is checked before anything is appended, which keeps out unchanged on failure and
// lets the copying loop trust the structure. Only white space outside strings is dropped: { "a b"
// : 1 } becomes {"a b":1}.
bool AppendCompact(std::string& out, std::string_view text) {
  Reader reader(text);
  if (!reader.Value() || !reader.AtEnd()) return false;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        // The character after a backslash is copied unseen, so an escaped quote does not end the
        // string. It exists because the text was found valid above.
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (!IsSpace(c)) {
      out += c;
      in_string = c == '"';
    }
  }
  return true;
}

void Reader::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

// On a mismatch only white space has been passed, so a caller may try another character; SkipValue
// does this with a comma and then the closing bracket.
bool Reader::Consume(char c) {
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

bool Reader::ConsumeNull() {
  SkipSpace();
  return SkipLiteral("null");
}

// A NUL byte in the text also gives '\0', so only AtEnd proves the end.
char Reader::Peek() {
  SkipSpace();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// What follows the word is not looked at: truex yields true and leaves the x for the next call to
// refuse.
std::optional<bool> Reader::Bool() {
  SkipSpace();
  if (SkipLiteral("true")) return true;
  if (SkipLiteral("false")) return false;
  return std::nullopt;
}

std::optional<std::string_view> Reader::Number() {
  SkipSpace();
  size_t start = pos_;
  if (!SkipNumber()) return std::nullopt;
  return text_.substr(start, pos_ - start);
}

bool Reader::AtEnd() {
  SkipSpace();
  return pos_ == text_.size();
}

// Alternates between copying a plain run and handling the one byte that stopped it: the closing
// quote, a control character, a non-ASCII byte or a backslash. Reaching the end of the text
// without a closing quote gives nothing.
std::optional<std::string> Reader::String() {
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
  ++pos_;
  std::string out;
  while (pos_ < text_.size()) {
    // A run of plain ASCII is taken at once: most strings are nothing else.
    size_t plain = pos_;
    while (plain < text_.size()) {
      const unsigned char b = static_cast<unsigned char>(text_[plain]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++plain;
    }
    out.append(text_.substr(pos_, plain - pos_));
    pos_ = plain;
    if (pos_ >= text_.size()) break;
    char c = text_[pos_++];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Each byte that is not UTF-8 becomes U+FFFD, as the encoder would
      // write it.
      auto [r, width] = strfmt::DecodeRune(text_.substr(pos_ - 1));
      // Width 1 marks an undecodable byte; a U+FFFD really present in the text takes three bytes
      // and is copied like other characters. Only the bad byte has been consumed, so decoding
      // resumes at the next one.
      if (r == strfmt::kRuneError && width == 1) {
        if (bad_ == BadText::kRefuse) return std::nullopt;
        strfmt::AppendRune(out, strfmt::kRuneError);
      } else {
        out.append(text_.substr(pos_ - 1, width));
        pos_ += width - 1;
      }
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos_ >= text_.size()) return std::nullopt;
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Moves past the four digits only when all are valid, and returns -1 otherwise.
        auto hex4 = [&]() -> int {
          if (pos_ + 4 > text_.size()) return -1;
          int v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = HexValue(text_[pos_ + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
          }
          pos_ += 4;
          return v;
        };
        int r = hex4();
        if (r < 0) return std::nullopt;
        if (r >= 0xD800 && r < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
          size_t back = pos_;
          pos_ += 2;
          int low = hex4();
          if (low < 0) return std::nullopt;
          if (low >= 0xDC00 && low < 0xE000) {
            strfmt::AppendRune(out, 0x10000 + ((static_cast<char32_t>(r) - 0xD800) << 10) +
                                        (static_cast<char32_t>(low) - 0xDC00));
            break;
          }
          pos_ = back;  // the second escape stands on its own
        }
        // A lone surrogate has no UTF-8 form and comes out as U+FFFD.
        if (r >= 0xD800 && r < 0xE000 && bad_ == BadText::kRefuse) return std::nullopt;
        strfmt::AppendRune(out, static_cast<char32_t>(r));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> Reader::Unsigned() {
  auto digits = Number();
  if (!digits) return std::nullopt;
  return ParseDigits(*digits);  // none for a sign, fraction or exponent
}

std::optional<uint64_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it can happen. With v at 1844674407370955161 a final 5 passes,
    // giving the 64-bit maximum, while a final 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The start is taken after the white space, so the returned view begins exactly at the value. It
// points into the reader's text and lives no longer than that.
std::optional<std::string_view> Reader::Value() {
  SkipSpace();
  size_t start = pos_;
  if (!SkipValue(0)) return std::nullopt;
  return text_.substr(start, pos_ - start);
}

// The outermost value has depth 0, so 1001 nested empty arrays pass and 1002 fail.
bool Reader::SkipValue(int depth) {
  if (depth > kMaxDepth) return false;
  SkipSpace();
  if (pos_ >= text_.size()) return false;
  switch (text_[pos_]) {
    case '{':
      ++pos_;
      // The empty object is settled here because the loop demands a key after the brace and after
      // each comma, which is what refuses a trailing comma.
      if (Consume('}')) return true;
      do {
        SkipSpace();
        // The decoded key is thrown away; decoding it applies the escape, control character and
        // BadText rules to skipped text too.
        if (!String() || !Consume(':') || !SkipValue(depth + 1)) return false;
      } while (Consume(','));
      return Consume('}');
    case '[':
      ++pos_;
      if (Consume(']')) return true;
      do {
        if (!SkipValue(depth + 1)) return false;
      } while (Consume(','));
      return Consume(']');
    case '"':
      return String().has_value();
    case 't':
      return SkipLiteral("true");
    case 'f':
      return SkipLiteral("false");
    case 'n':
      return SkipLiteral("null");
    default:
      return SkipNumber();
  }
}

// At the end of the text substr gives an empty view, so the comparison fails without reading
// further.
bool Reader::SkipLiteral(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

bool Reader::SkipNumber() {
  auto digits = [&] {
    size_t start = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    return pos_ > start;
  };
  auto next_is = [&](char c) { return pos_ < text_.size() && text_[pos_] == c; };
  if (next_is('-')) ++pos_;
  // A leading zero stands alone: 01 stops after the 0, and the caller finds the 1 left over.
  if (next_is('0')) {
    ++pos_;
  } else if (!digits()) {
    return false;
  }
  if (next_is('.')) {
    ++pos_;
    if (!digits()) return false;
  }
  if (next_is('e') || next_is('E')) {
    ++pos_;
    if (next_is('+') || next_is('-')) ++pos_;
    if (!digits()) return false;
  }
  return true;
}

}  // namespace corvane::jsonx
