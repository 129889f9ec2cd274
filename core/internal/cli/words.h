// Fixed words for numbers and wire enums in human output.
//
//   EnumWord("SESSION_STATUS_WORKING", "SESSION_STATUS_") == "working"
//   EnumWord("RESTORE_OUTCOME_FRESH_AFTER_FAILED_RESUME", "RESTORE_OUTCOME_")
//       == "fresh after failed resume"
//   Thousands(-1234567) == "-1,234,567"
#ifndef CORVANE_CLI_WORDS_H_
#define CORVANE_CLI_WORDS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::cli {

// The word for an enum value name: the prefix dropped when the name starts
// with it, the rest lower-cased with underscores as spaces. The UNSPECIFIED
// value gives the empty word.
std::string EnumWord(std::string_view name, std::string_view prefix);

// n in decimal with a comma before every group of three digits counted from
// the right; a minus sign stays in front.
std::string Thousands(int64_t n);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_WORDS_H_
