#include "core/internal/config/toml_depth.h"

#include <algorithm>
#include <vector>

namespace corvane::config {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Ends a bare key or a scalar value.
bool IsDelimiter(char c) {
  return IsBlank(c) || c == '\n' || c == '.' || c == '=' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == ',' || c == '"' || c == '\'' || c == '#';
}

class Measure {
 public:
  Measure(std::string_view text, size_t limit) : text_(text), limit_(limit) {}

  TomlDepth Run() {
    while (!Done() && !AtEnd()) Statement();
    return best_;
  }

 private:
  struct Container {
    bool table;    // an inline table, else an array
    size_t depth;  // its own level
    bool want_key;
  };

  bool AtEnd() const { return pos_ >= text_.size(); }
  bool Done() const { return best_.depth > limit_; }
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool Next(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  // Notes depth for the key or value that starts at offset at.
  void Reach(size_t depth, size_t at) {
    if (depth <= best_.depth) return;
    best_.depth = depth;
    std::string_view before = text_.substr(0, at);
    best_.line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    size_t nl = before.rfind('\n');
    best_.column = nl == std::string_view::npos ? at + 1 : at - nl;
  }

  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) pos_++;
  }

  // Blanks, line feeds and comments.
  void SkipSpace() {
    for (;;) {
      SkipBlanks();
      if (Peek() == '\n') {
        pos_++;
      } else if (Peek() == '#') {
        SkipLine();
      } else {
        return;
      }
    }
  }

  // To the line feed, which stays.
  void SkipLine() {
    size_t nl = text_.find('\n', pos_);
    pos_ = nl == std::string_view::npos ? text_.size() : nl;
  }

  // A string of any of the four kinds, from its opening quote.
  void SkipString() {
    char q = Peek();
    bool basic = q == '"';
    std::string_view triple = basic ? "\"\"\"" : "'''";
    if (Next(triple)) {
      pos_ += 3;
      while (!AtEnd() && !Next(triple)) pos_ += basic && Peek() == '\\' ? 2 : 1;
      pos_ = std::min(pos_ + 3, text_.size());
      // Up to two quotes of the content may stand before the closing three.
      for (int i = 0; i < 2 && Peek() == q; i++) pos_++;
      return;
    }
    pos_++;
    while (!AtEnd() && Peek() != q && Peek() != '\n') pos_ += basic && Peek() == '\\' ? 2 : 1;
    if (Peek() == q) pos_++;
    pos_ = std::min(pos_, text_.size());
  }

  // A dotted key up to what follows it; the number of its parts. Every
  // dot counts a part, even where the parser would find none.
  size_t Key() {
    size_t parts = 1;
    for (;;) {
      SkipBlanks();
      if (Peek() == '"' || Peek() == '\'') {
        SkipString();
      } else {
        while (!AtEnd() && !IsDelimiter(Peek())) pos_++;
      }
      SkipBlanks();
      if (Peek() != '.') return parts;
      pos_++;
      parts++;
    }
  }

  // The levels a path of parts adds: one each, and one more for each that
  // may be an array of tables.
  size_t PathDepth(size_t parts) const { return parts + std::min(parts, arrays_of_tables_); }

  void Statement() {
    SkipSpace();
    if (AtEnd()) return;
    if (Peek() == '[') {
      bool array = Next("[[");
      pos_ += array ? 2 : 1;
      SkipBlanks();
      size_t start = pos_;
      table_ = PathDepth(Key()) + (array ? 1 : 0);
      Reach(table_, start);
      if (array) arrays_of_tables_++;
      SkipLine();
      return;
    }
    size_t start = pos_;
    size_t depth = table_ + PathDepth(Key());
    Reach(depth, start);
    if (Peek() == '=') {
      pos_++;
      Value(depth);
    }
    SkipLine();
  }

  // A value at depth, with all it holds, without recursion.
  void Value(size_t depth) {
    std::vector<Container> stack;
    auto open = [&](size_t at) {
      Reach(at, pos_);
      stack.push_back({Peek() == '{', at, Peek() == '{'});
      pos_++;
    };
    SkipBlanks();
    if (Peek() == '{' || Peek() == '[') {
      open(depth);
    } else {
      Scalar();
      return;
    }
    while (!stack.empty() && !AtEnd() && !Done()) {
      SkipSpace();
      Container& top = stack.back();
      char c = Peek();
      if (c == '\0') break;
      if (c == ']' || c == '}') {
        pos_++;
        stack.pop_back();
      } else if (c == ',') {
        pos_++;
        top.want_key = top.table;
      } else if (top.table && top.want_key) {
        size_t start = pos_;
        size_t at = top.depth + PathDepth(Key());
        Reach(at, start);
        top.want_key = false;
        if (Peek() != '=') continue;
        pos_++;
        SkipBlanks();
        if (Peek() == '{' || Peek() == '[') {
          open(at);
        } else {
          Scalar();
        }
      } else if (c == '{' || c == '[') {
        open(top.depth + 1);
      } else {
        Reach(top.depth + 1, pos_);
        Scalar();
      }
    }
  }

  // A string or a bare value; at least one byte.
  void Scalar() {
    if (Peek() == '"' || Peek() == '\'') return SkipString();
    size_t start = pos_;
    while (!AtEnd() && !IsDelimiter(Peek())) pos_++;
    if (pos_ == start && !AtEnd() && Peek() != '\n') pos_++;
  }

  const std::string_view text_;
  const size_t limit_;
  size_t pos_ = 0;
  size_t table_ = 0;  // the level of the table the last header opened
  size_t arrays_of_tables_ = 0;
  TomlDepth best_;
};

}  // namespace

TomlDepth MeasureTomlDepth(std::string_view text, size_t limit) {
  // The parser skips a leading UTF-8 byte-order mark; so must the count.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return Measure(text, limit).Run();
}

errs::Error CheckTomlDepth(std::string_view text) {
  TomlDepth d = MeasureTomlDepth(text, kMaxTomlDepth);
  if (d.depth <= kMaxTomlDepth) return {};
  return errs::Errorf("line {}, column {}: nested deeper than {} levels", d.line, d.column, kMaxTomlDepth);
}

}  // namespace corvane::config
