// ghstack: the local stacks of branches that a repository keeps in the
// JSON file "gh-stack" of its git common directory.
//
//   ghstack::Loaded got = ghstack::Load(common_dir);
//   if (got.found) for (const ghstack::Stack& s : got.stacks) ...
//
// Reading never fails: a missing, linked, oversized, unreadable or
// malformed file, or one of another schema version, reads as no file.
#ifndef CORVANE_GHSTACK_GHSTACK_H_
#define CORVANE_GHSTACK_GHSTACK_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ghstack {

// The file's name in the common directory, and its largest size.
inline constexpr char kFileName[] = "gh-stack";
inline constexpr size_t kMaxSize = 1 << 20;

// One stack: the branch it is based on (possibly empty) and its non-empty
// branch names, bottom first.
struct Stack {
  std::string trunk;
  std::vector<std::string> branches;
  friend bool operator==(const Stack&, const Stack&) = default;
};

struct Loaded {
  std::vector<Stack> stacks;  // in file order
  bool found = false;         // a usable file was read
};

// The stacks of the file in common_dir, an absolute path. The file must be
// a regular file reached without following a link.
Loaded Load(const std::string& common_dir);

// The stacks of a file's content; none when it is not a usable file:
// invalid JSON, schemaVersion other than 1, or members of the wrong type.
std::optional<std::vector<Stack>> Parse(std::string_view text);

}  // namespace corvane::ghstack

#endif  // CORVANE_GHSTACK_GHSTACK_H_
