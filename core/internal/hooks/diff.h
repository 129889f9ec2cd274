// Diff: a unified diff of two texts, as `patch` reads it, to show a
// settings edit before it is made.
//
//   std::string d = hooks::Diff(old_text, new_text, path, path);
//
// Lines are compared by a longest common subsequence; texts whose line
// counts would need more than 4,194,304 table cells are shown as a full
// replacement instead, so a huge file cannot exhaust memory.
#ifndef CORVANE_HOOKS_DIFF_H_
#define CORVANE_HOOKS_DIFF_H_

#include <string>
#include <string_view>

namespace corvane::hooks {

// "--- old_name\n+++ new_name\n" and hunks with 3 lines of context; empty
// when the texts are equal. A line without a final line feed is followed by
// "\ No newline at end of file".
std::string Diff(std::string_view old_text, std::string_view new_text, std::string_view old_name,
                 std::string_view new_name);

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_DIFF_H_
