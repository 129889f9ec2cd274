// Reader: the one JSON reader of the core, a cursor over one JSON text.
//
// It builds no document: the caller asks for what it expects next, so a
// record is decoded straight into its fields, and a value can be taken as
// the exact text it is written as (a payload kept byte for byte, a number
// kept as written). The input must be strict JSON (RFC 8259): no control
// characters in strings, no leading zeros, nothing after the value.
//
//   jsonx::Reader in(line);
//   if (!in.Consume('{')) return errs::New("not a JSON object");
//   auto key = in.String();              // "seq"
//   if (!key || !in.Consume(':')) ...
//   auto seq = in.Unsigned();
//
// Every method skips white space first and returns false (or nothing) when
// the input does not have the expected shape; the position is then
// unspecified. A Reader borrows its text, which must outlive it.
#ifndef CORVANE_JSONX_READER_H_
#define CORVANE_JSONX_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::jsonx {

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr int kMaxDepth = 1000;

// What a string holding a byte that is not UTF-8, or a lone surrogate
// escape, reads as: U+FFFD in its place (records we wrote ourselves), or
// no string at all (input from other programs, refused as they would be).
enum class BadText { kReplace, kRefuse };

class Reader {
 public:
  explicit Reader(std::string_view text, BadText bad = BadText::kReplace) : text_(text), bad_(bad) {}

  // The next character after white space, or '\0' at the end; consumes
  // nothing else.
  char Peek();
  // Consumes c if it comes next.
  bool Consume(char c);
  // Consumes the literal null if it comes next.
  bool ConsumeNull();
  // The literal true or false.
  std::optional<bool> Bool();
  // A string, with its escapes decoded; bad text as the reader was made.
  std::optional<std::string> String();
  // A number's text as written.
  std::optional<std::string_view> Number();
  // A non-negative integer written with digits only that fits 64 bits
  // (ParseDigits on the number's text).
  std::optional<uint64_t> Unsigned();
  // Any value, checked and skipped; returns its text as written.
  std::optional<std::string_view> Value();
  // Whether only white space is left.
  bool AtEnd();
  // How far the reader has come, in bytes from the start of the text.
  size_t offset() const { return pos_; }

 private:
  void SkipSpace();
  bool SkipValue(int depth);
  bool SkipNumber();
  bool SkipLiteral(std::string_view word);

  std::string_view text_;
  BadText bad_;
  size_t pos_ = 0;
};

// Appends the single JSON value in text without insignificant white space.
// False, with out unchanged, when text is not exactly one valid value.
bool AppendCompact(std::string& out, std::string_view text);

// The value of text written with digits only, when it fits 64 bits: the
// one reading of a JSON whole number's magnitude.
std::optional<uint64_t> ParseDigits(std::string_view text);

}  // namespace corvane::jsonx

#endif  // CORVANE_JSONX_READER_H_
