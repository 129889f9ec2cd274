/*
 * Turns wire enum names and integers into human output, character by character and independent of
 * the locale.
 */
#include "core/internal/cli/words.h"

namespace corvane::cli {

std::string EnumWord(std::string_view name, std::string_view prefix) {
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  std::string word;
  word.reserve(name.size());
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    word += c;
  }
  // Compared after the prefix is dropped and the case lowered, so SETTING_SOURCE_UNSPECIFIED gives
  // the empty word.
  if (word == "unspecified") return "";
  for (char& c : word) {
    if (c == '_') c = ' ';
  }
  return word;
}

std::string Thousands(int64_t n) {
  // Through the unsigned magnitude, so that the most negative value works.
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string out;
  if (n < 0) out += '-';
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma precedes a digit when the digits left, this one included, are a multiple of three:
    // in 1234 that is i = 1, giving 1,234.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace corvane::cli
