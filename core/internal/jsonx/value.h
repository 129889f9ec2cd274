// Value: a whole JSON document in memory, read by the Reader, for inputs
// whose shape is only known once they are walked (answers of other
// programs, their transcripts, price lists).
//
//   auto doc = jsonx::Parse(body);
//   if (!doc.ok()) return errs::Wrap(doc.error(), "decode answer");
//   if (const jsonx::Value* name = doc->Get("name"); name && name->IsString()) use(name->AsString());
//
// Parse is strict as the programs that write these inputs are: text that
// is not UTF-8 and lone surrogate escapes are refused, not replaced. A
// repeated member counts once, the last one, as most readers keep it.
// Numbers keep their text; Int and Double convert on demand. Values are
// plain copyable data, safe to read from any thread.
#ifndef CORVANE_JSONX_VALUE_H_
#define CORVANE_JSONX_VALUE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::jsonx {

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Member;

  Value() = default;  // null

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }
  // "null", "boolean", "number", "string", "array" or "object".
  const char* TypeName() const;

  // True only for the literal true.
  bool AsBool() const { return kind_ == Kind::kBool && boolean_; }
  // A string's value, or a number's text as written; empty for the rest.
  const std::string& AsString() const { return text_; }
  // Whether the number is written as a whole number (no fraction or
  // exponent) from -2^63 to 2^64-1.
  bool IsInteger() const;
  // The whole number when it fits 64 signed bits.
  std::optional<int64_t> Int() const;
  // Any number as the nearest double (infinite when it is out of range).
  std::optional<double> Double() const;

  // An array's items; empty for the rest.
  const std::vector<Value>& items() const { return items_; }
  // An object's members in the order written, repeats included.
  const std::vector<Member>& members() const { return members_; }
  // An object's members by name, of repeated names the last; they point
  // into this value.
  std::map<std::string_view, const Value*> SortedMembers() const;
  // The last member named key, or null (also when this is no object).
  const Value* Find(std::string_view key) const;
  // As Find, but null also when the member is the literal null.
  const Value* Get(std::string_view key) const;

 private:
  friend class Parser;

  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Value::Member {
  std::string key;
  Value value;
};

// text as one JSON value, white space around it allowed (and a UTF-8
// byte-order mark before it). Error: "invalid JSON".
errs::Result<Value> Parse(std::string_view text);

}  // namespace corvane::jsonx

#endif  // CORVANE_JSONX_VALUE_H_
