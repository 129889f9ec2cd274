/*
 * Converts between Json trees and JSON text. EncodeJson walks a tree with the recursive Encoder,
 * which appends to one string; ParseJson goes the other way, with ReadValue recursing over a
 * single shared reader. Numbers are held as text: a double is formatted when its Json is made, so
 * the encoder only copies. NaN and the infinities are flagged at that point and refused on
 * writing, while a parse failure climbs up as nullopt and becomes one error with the reader's
 * offset.
 */
#include "core/internal/cli/json.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "core/internal/jsonx/reader.h"
#include "core/internal/strfmt/json.h"

namespace corvane::cli {

namespace {

// Shortest text that reads back as d: plain decimals from 1e-6 up to 1e21,
// exponent form outside, with the exponent's leading zero dropped (1e-7).
std::string NumberText(double d) {
  // Large enough for every double: the longest plain form is a sign, "0.", five zeros and 17
  // digits, 25 characters in all.
  char buf[64];
  double a = std::fabs(d);
  // Zero is below 1e-6 too, but must stay plain; otherwise it would come out as 0e+00.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res =
      std::to_chars(buf, buf + sizeof buf, d, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  size_t n = s.size();
  // to_chars writes at least two exponent digits: 1e-07 loses its zero and becomes 1e-7, while
  // 1e-10 has a 1 there and is kept. Positive exponents start at 21, so they have no leading zero.
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

class Encoder {
 public:
  explicit Encoder(JsonStyle style) : style_(style) {}

  // Depth serves only the indentation. On an error out_ holds a partial text, which EncodeJson
  // doesn't return.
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
    // Contents sit one level deeper than the brackets: in a container at depth 1 they start after
    // four spaces, and the closing bracket after two.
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

// One value and everything in it; null when the text does not hold one.
std::optional<Json> ReadValue(jsonx::Reader& in, int depth) {
  // Each nesting level is a further call, so this bound keeps deep input from using up the stack.
  if (depth > jsonx::kMaxDepth) return std::nullopt;
  switch (in.Peek()) {
    case '{': {
      in.Consume('{');
      Json object = Json::Object();
      if (in.Consume('}')) return object;
      do {
        auto key = in.String();
        if (!key || !in.Consume(':')) return std::nullopt;
        auto value = ReadValue(in, depth + 1);
        if (!value) return std::nullopt;
        // Repeated keys are all kept, in order; Find then returns the first.
        object.Add(std::move(*key), std::move(*value));
      } while (in.Consume(','));
      if (!in.Consume('}')) return std::nullopt;
      return object;
    }
    case '[': {
      in.Consume('[');
      Json array = Json::Array();
      if (in.Consume(']')) return array;
      // A comma must be followed by another value: in [1,] the next call sees ']', tries it as a
      // number and fails.
      do {
        auto item = ReadValue(in, depth + 1);
        if (!item) return std::nullopt;
        array.Push(std::move(*item));
      } while (in.Consume(','));
      if (!in.Consume(']')) return std::nullopt;
      return array;
    }
    case '"': {
      auto s = in.String();
      if (!s) return std::nullopt;
      return Json(std::move(*s));
    }
    case 't':
    case 'f': {
      auto b = in.Bool();
      if (!b) return std::nullopt;
      return Json(*b);
    }
    case 'n':
      if (!in.ConsumeNull()) return std::nullopt;
      return Json();
    default: {
      auto n = in.Number();
      if (!n) return std::nullopt;
      return Json::Number(std::string(*n));
    }
  }
}

}  // namespace

// A constructor has no error to return, so a value without a JSON form is flagged and its name
// kept for the encoder's message.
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

// The text is not checked here, and the encoder copies it unchanged.
Json Json::Number(std::string text) {
  Json v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(text);
  return v;
}

Json& Json::Add(std::string key, Json value) & {
  // Only null changes kind. On a string, say, the member would be stored but not written, since
  // the encoder goes by kind.
  if (kind_ == Kind::kNull) kind_ = Kind::kObject;
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

// Inside this overload *this is an lvalue, so the call picks the & version and doesn't recurse.
// The result refers to the temporary itself: move it into a Json before the statement ends.
Json&& Json::Add(std::string key, Json value) && { return std::move(Add(std::move(key), std::move(value))); }

Json& Json::Push(Json value) & {
  if (kind_ == Kind::kNull) kind_ = Kind::kArray;
  items_.push_back(std::move(value));
  return *this;
}

Json&& Json::Push(Json value) && { return std::move(Push(std::move(value))); }

// The pointer goes into members_, so a later Add can leave it dangling.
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

errs::Result<Json> ParseJson(std::string_view text) {
  jsonx::Reader in(text);
  auto value = ReadValue(in, 0);
  // A valid value followed by more text, as in "{} {}", fails as well.
  if (!value || !in.AtEnd()) return errs::New("parse json: invalid JSON at offset " + std::to_string(in.offset()));
  return std::move(*value);
}

}  // namespace corvane::cli
