// Lexical path joins, in the manner of Go's path/filepath: the result is
// cleaned without asking the file system.
//
//   Join({"/home/u/", "./.orvik", "run"})  == "/home/u/.orvik/run"
//   Clean("a//b/../c/.")                  == "a/c"
#ifndef CORVANE_PATHS_JOIN_H_
#define CORVANE_PATHS_JOIN_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane::paths {

// The shortest equivalent path: no doubled or trailing separators, no "."
// components, ".." resolved against the components before it (and dropped
// at the root). An empty path is ".".
std::string Clean(std::string_view path);

// The non-empty parts joined by "/" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> parts);

}  // namespace corvane::paths

#endif  // CORVANE_PATHS_JOIN_H_
