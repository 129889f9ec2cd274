// Lexical clean-up of a slash-separated path, without touching the file
// system: doubled separators, "." components and a trailing separator go,
// ".." removes the component before it (and stays at the root, or at the
// front of a relative path).
//
//   Clean("//tmp/./a//b/") == "/tmp/a/b"
//   Clean("/tmp/../x")     == "/x"
//   Clean("/..")           == "/"
//   Clean("a/../../b")     == "../b"
//   Clean("")              == "."
#ifndef CORVANE_ATTACHFILE_CLEAN_H_
#define CORVANE_ATTACHFILE_CLEAN_H_

#include <string>
#include <string_view>

namespace corvane::attachfile {

std::string Clean(std::string_view path);

}  // namespace corvane::attachfile

#endif  // CORVANE_ATTACHFILE_CLEAN_H_
