// The little JSON the log's lines need. Internal to this package; exposed
// for tests.
//
// Payloads are kept as raw JSON text, so the reader works on spans of the
// line instead of building a document: a record read back carries its
// payload byte for byte as the file has it.
#ifndef CORVANE_EVENTLOG_JSON_H_
#define CORVANE_EVENTLOG_JSON_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::eventlog::detail {

// Appends the single JSON value in text without insignificant white space.
// False, with out unchanged, when text is not exactly one valid value.
bool AppendCompact(std::string& out, std::string_view text);

// A cursor over one JSON text. Every method skips white space first and
// returns false (or nothing) when the input does not have the expected
// shape; the position is then unspecified.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Consumes c if it comes next.
  bool Consume(char c);
  // Consumes the literal null if it comes next.
  bool ConsumeNull();
  // A string, with its escapes decoded and every byte that is not UTF-8
  // replaced by U+FFFD.
  std::optional<std::string> String();
  // A non-negative integer written with digits only that fits 64 bits.
  std::optional<uint64_t> Unsigned();
  // Any value, checked and skipped; returns its text as written.
  std::optional<std::string_view> Value();
  // Whether only white space is left.
  bool AtEnd();

 private:
  void SkipSpace();
  bool SkipValue(int depth);
  bool SkipString();
  bool SkipNumber();
  bool SkipLiteral(std::string_view word);

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace corvane::eventlog::detail

#endif  // CORVANE_EVENTLOG_JSON_H_
