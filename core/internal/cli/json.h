// Json: a JSON value built by a command for its --json output.
//
// Objects keep their members in the order they were added, which is how
// records keep the key order their readers expect; Map builds an object
// from a map, with its keys in sorted byte order:
//
//   Json info = Json::Object()
//                   .Add("mode", mode)
//                   .Add("pid", pid)
//                   .Add("env", Json::Map(env));  // std::map<std::string, Json>
//
// Numbers keep the text they were made with, so that a number parsed from
// other JSON (a wire message, say) is written back exactly as it came.
#ifndef CORVANE_CLI_JSON_H_
#define CORVANE_CLI_JSON_H_

#include <concepts>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"

namespace corvane::cli {

class Json {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Json>;

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool b) : kind_(Kind::kBool), bool_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Json(T n)
      : kind_(Kind::kNumber), text_(std::to_string(n)) {}
  // NaN and the infinities have no JSON form: encoding them fails.
  Json(double d);
  Json(std::string s) : kind_(Kind::kString), text_(std::move(s)) {}
  Json(std::string_view s) : kind_(Kind::kString), text_(s) {}
  Json(const char* s) : kind_(Kind::kString), text_(s) {}
  // Other pointers would silently become booleans.
  template <typename T>
  requires(!std::same_as<std::remove_cv_t<T>, char>) Json(T*)
  = delete;

  static Json Array(std::vector<Json> items = {});
  static Json Object(std::vector<Member> members = {});
  static Json Map(const std::map<std::string, Json>& entries);
  // A number written as text, which must be a valid JSON number.
  static Json Number(std::string text);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool boolean() const { return bool_; }
  // The string's value, or the number's text.
  const std::string& text() const { return text_; }
  const std::vector<Json>& items() const { return items_; }
  std::vector<Json>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // Appends a member to an object (null becomes an empty object first);
  // returns *this for chaining.
  Json& Add(std::string key, Json value) &;
  Json&& Add(std::string key, Json value) &&;
  // Appends an element to an array (null becomes an empty array first).
  Json& Push(Json value) &;
  Json&& Push(Json value) &&;
  // The first member named key, or null when there is none.
  const Json* Find(std::string_view key) const;
  // False for a number made from NaN or an infinity.
  bool finite() const { return !bad_number_; }

  friend bool operator==(const Json&, const Json&) = default;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  bool bad_number_ = false;  // NaN or infinite
  std::string text_;
  std::vector<Json> items_;
  std::vector<Member> members_;
};

struct JsonStyle {
  // Two spaces per level, one member or element per line, ": " after keys;
  // empty objects and arrays stay {} and []. Otherwise one line.
  bool indent = false;
  // Write <, > and & as \u003c, \u003e and \u0026, so that the output is
  // safe to embed in HTML.
  bool escape_html = false;
};

// The JSON text of value. Fails ("json: unsupported value: NaN") for a
// number that has no JSON form. Invalid UTF-8 in strings becomes U+FFFD.
errs::Result<std::string> EncodeJson(const Json& value, JsonStyle style = {});

// Parses one JSON document with jsonx::Reader; numbers keep their text.
// Fails with "parse json: invalid JSON at offset <n>".
errs::Result<Json> ParseJson(std::string_view text);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_JSON_H_
