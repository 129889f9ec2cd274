/*
 * Reads JSON in two separate ways. DecodeOrdered builds a Node tree by recursive descent, and
 * WriteIndented and WriteCompact turn such a tree back into text through one shared recursive
 * writer. ParseTop builds no tree: it records where each top-level member starts and ends in its
 * own copy of the text. Set and Remove then cut and join that copy at the recorded offsets and
 * return a new string, leaving the TopObject as it was, so the offsets stay valid for further
 * calls.
 */
#include "core/internal/hooks/ordered_json.h"

#include <fmt/format.h>

#include "core/internal/jsonx/reader.h"
#include "core/internal/strfmt/json.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::hooks {
namespace {

errs::Error Malformed(const jsonx::Reader& in) {
  return errs::New(fmt::format("invalid JSON at offset {}", in.offset()));
}

// Picks the kind of value from its first character and calls itself for array items and field
// values. The depth starts at 0 and grows by one per level, which bounds the recursion on deeply
// nested input.
errs::Result<Node> DecodeValue(jsonx::Reader& in, int depth) {
  if (depth > jsonx::kMaxDepth) return errs::New("JSON nested too deeply");
  char c = in.Peek();
  switch (c) {
    // A closing bracket where a value must start, as after the comma in [1,], gets its own
    // message.
    case ']':
    case '}':
      return errs::New(fmt::format("unexpected {}", c));
    case '"': {
      auto s = in.String();
      if (!s) return Malformed(in);
      return Node::String(std::move(*s));
    }
    case 't':
    case 'f': {
      auto b = in.Bool();
      if (!b) return Malformed(in);
      Node n;
      n.kind = Node::Kind::kBool;
      n.boolean = *b;
      return n;
    }
    case 'n':
      if (!in.ConsumeNull()) return Malformed(in);
      return Node{};
    case '[': {
      in.Consume('[');
      Node n = Node::Array({});
      // An empty array returns here, because the loop below expects at least one item.
      if (in.Consume(']')) return n;
      do {
        auto item = DecodeValue(in, depth + 1);
        if (!item.ok()) return item.error();
        n.items.push_back(std::move(*item));
      } while (in.Consume(','));
      if (!in.Consume(']')) return Malformed(in);
      return n;
    }
    case '{': {
      in.Consume('{');
      Node n = Node::Object({});
      if (in.Consume('}')) return n;
      do {
        auto key = in.String();
        if (!key || !in.Consume(':')) return Malformed(in);
        auto value = DecodeValue(in, depth + 1);
        if (!value.ok()) return value.error();
        // Fields are appended without looking for an earlier equal key, which is what keeps
        // duplicates and their order.
        n.fields.push_back(Field{std::move(*key), std::move(*value)});
      } while (in.Consume(','));
      if (!in.Consume('}')) return Malformed(in);
      return n;
    }
    default: {
      auto num = in.Number();
      if (!num) return Malformed(in);
      // The number's text is stored, not a converted value, so 1.50 or 1e3 is written back as it
      // was read.
      return Node::Number(std::string(*num));
    }
  }
}

// A null indent means compact output; an empty one still breaks lines, only without a prefix. That
// is why it is a pointer. The first line gets no indent, since the caller has already written what
// precedes the value.
void WriteValue(std::string& out, const Node& node, const std::string* indent, int level) {
  // Starts a line at the given level: with a prefix of four spaces, level 1 begins with six.
  auto newline = [&](int lvl) {
    if (indent == nullptr) return;
    out += '\n';
    out += *indent;
    for (int i = 0; i < lvl; i++) out += "  ";
  };
  switch (node.kind) {
    case Node::Kind::kNull:
      out += "null";
      return;
    case Node::Kind::kBool:
      out += node.boolean ? "true" : "false";
      return;
    case Node::Kind::kString:
      WriteString(out, node.text);
      return;
    case Node::Kind::kNumber:
      out += node.text;
      return;
    case Node::Kind::kArray:
      out += '[';
      for (size_t i = 0; i < node.items.size(); i++) {
        if (i > 0) out += ',';
        newline(level + 1);
        WriteValue(out, node.items[i], indent, level + 1);
      }
      // An empty array or object gets no line break and stays [] or {}.
      if (!node.items.empty()) newline(level);
      out += ']';
      return;
    case Node::Kind::kObject:
      out += '{';
      for (size_t i = 0; i < node.fields.size(); i++) {
        if (i > 0) out += ',';
        newline(level + 1);
        WriteString(out, node.fields[i].key);
        out += indent == nullptr ? ":" : ": ";
        WriteValue(out, node.fields[i].value, indent, level + 1);
      }
      if (!node.fields.empty()) newline(level);
      out += '}';
      return;
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Node Node::String(std::string s) {
  Node n;
  n.kind = Kind::kString;
  n.text = std::move(s);
  return n;
}

Node Node::Number(std::string text) {
  Node n;
  n.kind = Kind::kNumber;
  n.text = std::move(text);
  return n;
}

Node Node::Array(std::vector<Node> items) {
  Node n;
  n.kind = Kind::kArray;
  n.items = std::move(items);
  return n;
}

Node Node::Object(std::vector<Field> fields) {
  Node n;
  n.kind = Kind::kObject;
  n.fields = std::move(fields);
  return n;
}

// On a node that is not an object built here, fields is empty and the result is null. The pointer
// refers into fields, so adding or removing fields can invalidate it.
const Node* Node::Get(std::string_view key) const {
  for (const Field& f : fields) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

Node* Node::Get(std::string_view key) {
  for (Field& f : fields) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

// Compares structure as written: field order counts, and the numbers 1 and 1.0 differ because
// their texts do.
bool operator==(const Node& a, const Node& b) {
  return a.kind == b.kind && a.boolean == b.boolean && a.text == b.text && a.items == b.items &&
         a.fields == b.fields;
}

errs::Result<Node> DecodeOrdered(std::string_view json) {
  jsonx::Reader in(json);
  auto node = DecodeValue(in, 0);
  if (!node.ok()) return node.error();
  // Without this check "1 2" would decode as 1 and the rest would be lost.
  if (!in.AtEnd()) return errs::New("unexpected data after JSON value");
  return node;
}

void WriteIndented(std::string& out, const Node& node, std::string_view prefix) {
  std::string indent(prefix);
  WriteValue(out, node, &indent, 0);
}

void WriteCompact(std::string& out, const Node& node) { WriteValue(out, node, nullptr, 0); }

void WriteString(std::string& out, std::string_view s, bool serde) {
  strfmt::AppendMinimalJSONString(out, s, /*escape_separators=*/!serde);
}

errs::Result<TopObject> ParseTop(std::string_view text) {
  {
    jsonx::Reader whole(text);
    // The whole text is validated before any member is indexed, so malformed text gets a single
    // message wherever the mistake is.
    if (!whole.Value() || !whole.AtEnd()) return errs::New("settings are not valid JSON");
  }
  TopObject top;
  top.src_ = std::string(text);
  // The reader runs over the copy held by top. Members store offsets and not pointers, so they
  // stay right when top is moved or copied.
  std::string_view src = top.src_;
  jsonx::Reader in(src);
  if (in.Peek() != '{') return errs::New("settings are not a JSON object");
  in.Consume('{');
  // The offset is just past the brace, so one less is the brace itself. In {"a": 1} open_ is 0,
  // the key starts at 1, the value spans 6 to 7 and close_ is 7.
  top.open_ = in.offset() - 1;
  if (in.Peek() != '}') {
    do {
      // This offset may still point at white space before the key, so the loop further down moves
      // it to the opening quote.
      size_t p = in.offset();
      auto key = in.String();
      if (!key) return errs::New("read settings: invalid key");
      size_t k = in.offset();
      if (!in.Consume(':') || !in.Value()) {
        return errs::Errorf("read settings key {}: {}", strfmt::Quote(*key), errs::New("invalid value"));
      }
      Member m;
      m.key = std::move(*key);
      m.val_end = in.offset();
      while (p < src.size() && (IsSpace(src[p]) || src[p] == ',')) p++;
      m.key_start = p;
      // The search starts after the key's closing quote, so a colon inside the key is not taken
      // for the separator. Only white space can lie between the two.
      size_t v = src.find(':', k) + 1;
      while (v < src.size() && IsSpace(src[v])) v++;
      m.val_start = v;
      top.members_.push_back(std::move(m));
    } while (in.Consume(','));
  }
  if (!in.Consume('}')) return errs::New("read settings: missing closing brace");
  top.close_ = in.offset() - 1;
  return top;
}

errs::Result<int> TopObject::Find(std::string_view key) const {
  int found = -1;
  for (size_t i = 0; i < members_.size(); i++) {
    if (members_[i].key != key) continue;
    // The scan goes on after a match to catch a second one. With duplicates it is unclear which
    // value counts, so Set and Remove refuse to edit.
    if (found >= 0) return errs::New(fmt::format("settings have more than one {} key", strfmt::Quote(key)));
    found = static_cast<int>(i);
  }
  return found;
}

// True when only spaces and tabs precede the key on its line. Set needs this beside Indent, which
// returns an empty string both for a key in column zero and for one that shares its line.
bool TopObject::OwnLine(size_t key_start) const {
  size_t i = key_start;
  while (i > 0 && (src_[i - 1] == ' ' || src_[i - 1] == '\t')) i--;
  return i == 0 || src_[i - 1] == '\n';
}

std::string TopObject::Indent(size_t key_start) const {
  size_t i = key_start;
  while (i > 0 && (src_[i - 1] == ' ' || src_[i - 1] == '\t')) i--;
  if (i == 0 || src_[i - 1] == '\n') return src_.substr(i, key_start - i);
  return "";
}

errs::Result<std::string> TopObject::Set(std::string_view key, const Node& value) const {
  auto at = Find(key);
  if (!at.ok()) return at.error();
  std::string_view src = src_;
  std::string out;
  // An existing key keeps its place, its colon and the spacing around it. Nested lines are
  // indented from the key's own line.
  if (*at >= 0) {
    const Member& m = members_[static_cast<size_t>(*at)];
    out = src.substr(0, m.val_start);
    WriteIndented(out, value, Indent(m.key_start));
    out += src.substr(m.val_end);
    return out;
  }
  if (!members_.empty()) {
    const Member& last = members_.back();
    std::string indent = Indent(last.key_start);
    out = src.substr(0, last.val_end);
    // A new member copies the layout of the last one: a line of its own with the same indent, or
    // the same line after a comma and a space. It goes right after the last value, so the white
    // space before the closing brace stays.
    out += OwnLine(last.key_start) ? ",\n" + indent : ", ";
    WriteString(out, key);
    out += ": ";
    WriteIndented(out, value, indent);
    out += src.substr(last.val_end);
    return out;
  }
  // With no member to imitate, two spaces are used. White space between the braces is dropped,
  // while text before and after the object is kept.
  out = src.substr(0, open_ + 1);
  out += "\n  ";
  WriteString(out, key);
  out += ": ";
  WriteIndented(out, value, "  ");
  out += '\n';
  out += src.substr(close_);
  return out;
}

errs::Result<std::string> TopObject::Remove(std::string_view key) const {
  auto at = Find(key);
  if (!at.ok()) return at.error();
  if (*at < 0) return src_;
  size_t i = static_cast<size_t>(*at);
  size_t from, to;
  // The cut takes exactly one comma with the member. A sole member leaves {}. A first member is
  // cut up to the next key, which inherits its indent. A later one is cut from the end of the
  // previous value: removing "hooks" from {"a": 1, "hooks": [2], "c": 3} drops bytes 7 to 21 and
  // leaves {"a": 1, "c": 3}.
  if (i == 0 && members_.size() == 1) {
    from = open_ + 1;
    to = close_;
  } else if (i == 0) {
    from = members_[0].key_start;
    to = members_[1].key_start;
  } else {
    from = members_[i - 1].val_end;
    to = members_[i].val_end;
  }
  std::string_view src = src_;
  return std::string(src.substr(0, from)) + std::string(src.substr(to));
}

}  // namespace corvane::hooks
