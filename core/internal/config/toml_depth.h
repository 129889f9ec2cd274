// TomlDepth: how deep a TOML document nests, found from its text alone.
//
// toml++ descends into nested tables on the stack with no limit of its own
// for [a.a.a...] headers and dotted keys, so a document 50,000 levels deep
// overflows the stack. The text is measured first, in one pass and without
// recursion, and a document deeper than kMaxTomlDepth is refused before
// the parser sees it.
//
// The depth of a value counts its containers: in "[a]\nb.c = [1]" table a
// is at 1, c at 3 and the 1 at 4. The measure never undercounts what the
// parser builds: a header or dotted key counts a level per part, an array
// or inline table one more, and where an array of tables may stand in a
// path it counts that level as well. Text the parser would refuse is
// measured as liberally, since the parser builds up to its first error.
#ifndef CORVANE_CONFIG_TOML_DEPTH_H_
#define CORVANE_CONFIG_TOML_DEPTH_H_

#include <cstddef>
#include <string_view>

#include "core/internal/errs/error.h"

namespace corvane::config {

inline constexpr size_t kMaxTomlDepth = 64;

struct TomlDepth {
  size_t depth = 0;   // the deepest level found
  size_t line = 1;    // where it was first reached, from 1
  size_t column = 1;  // in bytes, from 1
};

// The depth of text; the measure stops at the first point deeper than
// limit.
TomlDepth MeasureTomlDepth(std::string_view text, size_t limit);

// Nil, or "line 3, column 7: nested deeper than 64 levels".
errs::Error CheckTomlDepth(std::string_view text);

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_TOML_DEPTH_H_
