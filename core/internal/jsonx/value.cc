/*
 * Turns JSON text into a tree of Value objects and answers questions about it. Parse drops a
 * leading byte order mark and hands the text to Parser, which descends recursively with a Reader,
 * filling each child in place, and accepts only one complete value. Numbers stay as their written
 * text and are converted on request, so large whole numbers lose no precision. Objects keep their
 * members in written order, duplicates included, and the lookups let the last duplicate win.
 */
#include "core/internal/jsonx/value.h"

#include <charconv>
#include <limits>

#include "core/internal/jsonx/reader.h"

namespace corvane::jsonx {

namespace {

// A whole number's sign and magnitude, when the magnitude fits 64 bits.
struct Whole {
  bool negative = false;
  uint64_t magnitude = 0;
};

// Gives nothing for a fraction, an exponent or a lone minus sign. -0 comes out as negative with
// magnitude 0.
std::optional<Whole> ReadWhole(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  auto m = ParseDigits(negative ? text.substr(1) : text);
  if (!m) return std::nullopt;
  return Whole{negative, *m};
}

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Expects text that follows the JSON number grammar. Empty text is refused by from_chars with no
// error of range, so text[0] below is read only when there is a character.
std::optional<double> ToDouble(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves v untouched when out of range, so the text itself has to tell which side was
  // missed: 1e400 gives infinity and -1e-400 gives negative zero.
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero, too large as infinity, each with its sign:
    // a negative exponent, or none and a zero before the point, is small.
    std::string_view digits = text.substr(text[0] == '-' ? 1 : 0);
    size_t e = digits.find_first_of("eE");
    bool tiny = e != std::string_view::npos ? digits[e + 1] == '-' : digits[0] == '0';
    double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return text[0] == '-' ? -magnitude : magnitude;
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

class Parser {
 public:
  // With kRefuse, a string or key holding invalid UTF-8 or a lone surrogate fails the whole
  // document.
  explicit Parser(std::string_view text) : in_(text, BadText::kRefuse) {}

  bool Document(Value& out) { return Read(out, 0) && in_.AtEnd(); }

 private:
  // Expects out to be freshly made, as each call here ensures. On failure out may be half filled;
  // Parse then discards it.
  bool Read(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    switch (in_.Peek()) {
      case '{': {
        in_.Consume('{');
        out.kind_ = Value::Kind::kObject;
        if (in_.Consume('}')) return true;
        do {
          auto key = in_.String();
          if (!key || !in_.Consume(':')) return false;
          // The member is added before its value is read, so the child is built in place. The
          // recursion adds only to the child's own lists, so the reference to it stays valid.
          out.members_.push_back({std::move(*key), Value()});
          if (!Read(out.members_.back().value, depth + 1)) return false;
        } while (in_.Consume(','));
        return in_.Consume('}');
      }
      case '[':
        in_.Consume('[');
        out.kind_ = Value::Kind::kArray;
        if (in_.Consume(']')) return true;
        do {
          out.items_.emplace_back();
          if (!Read(out.items_.back(), depth + 1)) return false;
        } while (in_.Consume(','));
        return in_.Consume(']');
      case '"': {
        auto s = in_.String();
        if (!s) return false;
        out.kind_ = Value::Kind::kString;
        out.text_ = std::move(*s);
        return true;
      }
      case 't':
      case 'f': {
        auto b = in_.Bool();
        if (!b) return false;
        out.kind_ = Value::Kind::kBool;
        out.boolean_ = *b;
        return true;
      }
      case 'n':
        // Sets no kind, so a null relies on the kind a new Value starts with.
        return in_.ConsumeNull();
      // The end of the text lands here too, as '\0', and Number refuses it.
      default: {
        auto n = in_.Number();
        if (!n) return false;
        out.kind_ = Value::Kind::kNumber;
        out.text_ = std::string(*n);
        // A number no double can hold is refused, not read as infinity.
        if (!out.IsInteger()) {
          auto d = out.Double();
          if (!d || *d == std::numeric_limits<double>::infinity() ||
              *d == -std::numeric_limits<double>::infinity()) {
            return false;
          }
        }
        return true;
      }
    }
  }

  Reader in_;
};

const char* Value::TypeName() const {
  switch (kind_) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "boolean";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "null";
}

// True from -2^63 up to 2^64 - 1, so Int can still give nothing for an integer above 2^63 - 1.
bool Value::IsInteger() const {
  if (kind_ != Kind::kNumber) return false;
  auto w = ReadWhole(text_);
  return w && (!w->negative || w->magnitude <= kInt64Max + 1);
}

std::optional<int64_t> Value::Int() const {
  if (kind_ != Kind::kNumber) return std::nullopt;
  auto w = ReadWhole(text_);
  if (!w || w->magnitude > kInt64Max + (w->negative ? 1 : 0)) return std::nullopt;
  // Negating while unsigned wraps instead of overflowing: for magnitude 2^63 it yields 2^63 again,
  // whose bits are the smallest int64_t.
  return w->negative ? static_cast<int64_t>(0 - w->magnitude) : static_cast<int64_t>(w->magnitude);
}

std::optional<double> Value::Double() const {
  if (kind_ != Kind::kNumber) return std::nullopt;
  return ToDouble(text_);
}

// Searches from the back, so {"a":1,"a":2} gives 2 for a.
const Value* Value::Find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

// Later duplicates overwrite earlier ones, matching Find. Keys and pointers borrow from this
// Value, which must outlive the map unchanged.
std::map<std::string_view, const Value*> Value::SortedMembers() const {
  std::map<std::string_view, const Value*> out;
  for (const Member& m : members_) out[m.key] = &m.value;
  return out;
}

// Treats null like a missing key. Find picks the last duplicate first, so a final null hides an
// earlier value.
const Value* Value::Get(std::string_view key) const {
  const Value* v = Find(key);
  return v == nullptr || v->IsNull() ? nullptr : v;
}

errs::Result<Value> Parse(std::string_view text) {
  // Removed once, at the very start only; Reader does not count it as white space and would refuse
  // it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Value out;
  if (!Parser(text).Document(out)) return errs::New("invalid JSON");
  return out;
}

}  // namespace corvane::jsonx
