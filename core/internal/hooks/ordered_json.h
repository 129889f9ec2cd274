// Internal to package hooks: the ordered JSON tree and the byte-exact
// editor of one top-level key of a settings file.
//
// The agents' settings belong to the user. An edit indexes the members of
// the top-level object by byte offsets (ParseTop) and splices one member's
// value (TopObject::Set, TopObject::Remove), so every other byte stays as the
// user wrote it. Only the edited value is decoded, into a Node that keeps
// key order, duplicate keys and numbers as written.
//
//   auto top = ParseTop(text);
//   auto next = top->Set("hooks", node);   // the whole new text
#ifndef CORVANE_HOOKS_ORDERED_JSON_H_
#define CORVANE_HOOKS_ORDERED_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::hooks {

struct Field;

// One JSON value. Numbers keep their text; objects keep their fields in
// order, duplicates included.
struct Node {
  enum class Kind { kNull, kBool, kString, kNumber, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's value or a number's text
  std::vector<Node> items;
  std::vector<Field> fields;

  static Node String(std::string s);
  static Node Number(std::string text);
  static Node Array(std::vector<Node> items);
  static Node Object(std::vector<Field> fields);

  bool IsObject() const { return kind == Kind::kObject; }
  bool IsArray() const { return kind == Kind::kArray; }
  bool IsString() const { return kind == Kind::kString; }
  // The first field with the key, or null.
  const Node* Get(std::string_view key) const;
  Node* Get(std::string_view key);
};

struct Field {
  std::string key;
  Node value;
};

bool operator==(const Node& a, const Node& b);
inline bool operator==(const Field& a, const Field& b) { return a.key == b.key && a.value == b.value; }

// Decodes one JSON value. Errors: "unexpected data after JSON value", and
// the reader's own for malformed text.
errs::Result<Node> DecodeOrdered(std::string_view json);

// Appends node as JSON indented by two spaces per level, every line after
// the first starting with prefix; no final line feed.
void WriteIndented(std::string& out, const Node& node, std::string_view prefix);
// Appends node as compact JSON.
void WriteCompact(std::string& out, const Node& node);

// Appends s as a JSON string: \b \f \n \r \t, other controls as \u00XX,
// U+2028 and U+2029 escaped unless serde is set, invalid bytes as U+FFFD.
void WriteString(std::string& out, std::string_view s, bool serde = false);

struct Member {
  std::string key;
  size_t key_start = 0;  // the key's opening quote
  size_t val_start = 0;  // the value's first byte
  size_t val_end = 0;    // just after the value's last byte
};

class TopObject {
 public:
  // The position of key in members(), or -1. Error: "settings have more
  // than one %q key".
  errs::Result<int> Find(std::string_view key) const;
  // The whole text with key's value set to value (added at the end when
  // absent).
  errs::Result<std::string> Set(std::string_view key, const Node& value) const;
  // The whole text without key; unchanged when it is absent.
  errs::Result<std::string> Remove(std::string_view key) const;

  const std::vector<Member>& members() const { return members_; }
  std::string_view src() const { return src_; }

 private:
  friend errs::Result<TopObject> ParseTop(std::string_view text);
  std::string Indent(size_t key_start) const;
  bool OwnLine(size_t key_start) const;

  std::string src_;
  std::vector<Member> members_;
  size_t open_ = 0, close_ = 0;
};

// Indexes the top-level object. Errors: "settings are not valid JSON",
// "settings are not a JSON object", "read settings: ...".
errs::Result<TopObject> ParseTop(std::string_view text);

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_ORDERED_JSON_H_
