#include "core/internal/cli/json.h"

#include <charconv>
#include <cmath>

#include "core/internal/strfmt/json.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::cli {

namespace {

// Shortest text that reads back as d: plain decimals from 1e-6 up to 1e21,
// exponent form outside, with the exponent's leading zero dropped (1e-7).
std::string NumberText(double d) {
  char buf[64];
  double a = std::fabs(d);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res =
      std::to_chars(buf, buf + sizeof buf, d, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  size_t n = s.size();
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

class Encoder {
 public:
  explicit Encoder(JsonStyle style) : style_(style) {}

  errs::Error Write(const Json& v, int depth) {
    switch (v.kind()) {
      case Json::Kind::kNull:
        out_ += "null";
        return {};
      case Json::Kind::kBool:
        out_ += v.boolean() ? "true" : "false";
        return {};
      case Json::Kind::kNumber:
        if (!v.finite()) return errs::New("json: unsupported value: " + v.text());
        out_ += v.text();
        return {};
      case Json::Kind::kString:
        strfmt::AppendJSONString(out_, v.text(), style_.escape_html);
        return {};
      case Json::Kind::kArray:
        return Container('[', ']', v.items().size(), depth, [&](size_t i) { return Write(v.items()[i], depth + 1); });
      case Json::Kind::kObject:
        return Container('{', '}', v.members().size(), depth, [&](size_t i) {
          const Json::Member& m = v.members()[i];
          strfmt::AppendJSONString(out_, m.first, style_.escape_html);
          out_ += style_.indent ? ": " : ":";
          return Write(m.second, depth + 1);
        });
    }
    return {};
  }

  std::string& out() { return out_; }

 private:
  template <typename Each>
  errs::Error Container(char open, char close, size_t n, int depth, Each each) {
    out_ += open;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out_ += ',';
      Newline(depth + 1);
      if (auto err = each(i)) return err;
    }
    if (n > 0) Newline(depth);
    out_ += close;
    return {};
  }

  void Newline(int depth) {
    if (!style_.indent) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  JsonStyle style_;
  std::string out_;
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  errs::Result<Json> Document() {
    auto v = Value(0);
    if (!v.ok()) return v;
    SkipSpace();
    if (pos_ != s_.size()) return Fail("text after the value");
    return v;
  }

 private:
  static constexpr int kMaxDepth = 1000;

  errs::Error Fail(std::string_view what) const {
    return errs::New("parse json: " + std::string(what) + " at offset " + std::to_string(pos_));
  }

  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  errs::Result<Json> Value(int depth) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    SkipSpace();
    if (pos_ >= s_.size()) return Fail("unexpected end");
    char c = s_[pos_];
    if (c == '{') return ObjectValue(depth);
    if (c == '[') return ArrayValue(depth);
    if (c == '"') {
      auto s = String();
      if (!s.ok()) return s.error();
      return Json(std::move(*s));
    }
    if (Literal("null")) return Json();
    if (Literal("true")) return Json(true);
    if (Literal("false")) return Json(false);
    if (c == '-' || (c >= '0' && c <= '9')) return NumberValue();
    return Fail("unexpected character");
  }

  errs::Result<Json> NumberValue() {
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (s_[pos_] == '-') ++pos_;
    if (!digits()) return Fail("bad number");
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Fail("bad number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return Fail("bad number");
    }
    return Json::Number(std::string(s_.substr(start, pos_ - start)));
  }

  errs::Result<unsigned> Hex4() {
    if (pos_ + 4 > s_.size()) return Fail("bad escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        v |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        v |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return Fail("bad escape");
      }
    }
    return v;
  }

  errs::Result<std::string> String() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto hi = Hex4();
          if (!hi.ok()) return hi.error();
          char32_t rune = *hi;
          if (rune >= 0xD800 && rune < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t back = pos_;
            pos_ += 2;
            auto lo = Hex4();
            if (!lo.ok()) return lo.error();
            if (*lo >= 0xDC00 && *lo < 0xE000) {
              rune = 0x10000 + ((rune - 0xD800) << 10) + (*lo - 0xDC00);
            } else {
              pos_ = back;
            }
          }
          strfmt::AppendRune(out, rune);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
  }

  errs::Result<Json> ArrayValue(int depth) {
    ++pos_;
    Json array = Json::Array();
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return array;
    }
    for (;;) {
      auto item = Value(depth + 1);
      if (!item.ok()) return item;
      array.Push(std::move(*item));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return array;
      }
      return Fail("expected , or ]");
    }
  }

  errs::Result<Json> ObjectValue(int depth) {
    ++pos_;
    Json object = Json::Object();
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a key");
      auto key = String();
      if (!key.ok()) return key.error();
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected :");
      ++pos_;
      auto value = Value(depth + 1);
      if (!value.ok()) return value;
      object.Add(std::move(*key), std::move(*value));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return object;
      }
      return Fail("expected , or }");
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

Json::Json(double d) : kind_(Kind::kNumber) {
  if (std::isnan(d)) {
    bad_number_ = true;
    text_ = "NaN";
  } else if (std::isinf(d)) {
    bad_number_ = true;
    text_ = d > 0 ? "+Inf" : "-Inf";
  } else {
    text_ = NumberText(d);
  }
}

Json Json::Array(std::vector<Json> items) {
  Json v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}

Json Json::Object(std::vector<Member> members) {
  Json v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

Json Json::Map(const std::map<std::string, Json>& entries) {
  Json v = Object();
  for (const auto& [key, value] : entries) v.members_.emplace_back(key, value);
  return v;
}

Json Json::Number(std::string text) {
  Json v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(text);
  return v;
}

Json& Json::Add(std::string key, Json value) & {
  if (kind_ == Kind::kNull) kind_ = Kind::kObject;
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

Json&& Json::Add(std::string key, Json value) && { return std::move(Add(std::move(key), std::move(value))); }

Json& Json::Push(Json value) & {
  if (kind_ == Kind::kNull) kind_ = Kind::kArray;
  items_.push_back(std::move(value));
  return *this;
}

Json&& Json::Push(Json value) && { return std::move(Push(std::move(value))); }

const Json* Json::Find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

errs::Result<std::string> EncodeJson(const Json& value, JsonStyle style) {
  Encoder encoder(style);
  if (auto err = encoder.Write(value, 0)) return err;
  return std::move(encoder.out());
}

errs::Result<Json> ParseJson(std::string_view text) { return Parser(text).Document(); }

}  // namespace corvane::cli
