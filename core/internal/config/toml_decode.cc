/*
 * Parses TOML text and copies its values into a caller's fields, holding errors back until the
 * end. Fields hands each entry of a table to a callback, which reads the value with String, Int
 * and the like, or calls Fields again for a nested table. Those methods return nothing: Fail keeps
 * the earliest bad value, and unclaimed keys gather in unknown_. A caller must therefore ask
 * Finish after the walk and before using the record, as a value of the wrong type leaves its field
 * unchanged.
 */
#include "core/internal/config/toml_decode.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

#include "core/internal/config/toml_depth.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::config {

namespace {

bool Before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

bool BareKey(std::string_view key) {
  // all_of is true for an empty range, so without this line an empty key would print as nothing
  // instead of as "".
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// A TOML basic string, so the quoted key can be pasted back into the file.
std::string QuoteKey(std::string_view key) {
  constexpr std::pair<char32_t, std::string_view> kEscapes[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\t', "\\t"},
      {'\n', "\\n"}, {'\f', "\\f"},  {'\r', "\\r"},
  };
  std::string out = "\"";
  for (size_t i = 0; i < key.size();) {
    auto [r, width] = strfmt::DecodeRune(key.substr(i));
    auto esc = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                            [r = r](const auto& e) { return e.first == r; });
    if (esc != std::end(kEscapes)) {
      out += esc->second;
    } else if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(r));
    } else {
      // Copies the original bytes of the character, which keeps text outside ASCII readable.
      out.append(key.substr(i, width));
    }
    // The loop ends only because width is at least 1 for each character read.
    i += width;
  }
  out += '"';
  return out;
}

std::string_view TypeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

}  // namespace

errs::Result<toml::table> ParseToml(std::string_view bytes) {
  if (errs::Error err = CheckTomlDepth(bytes)) return err;
  try {
    // The library reports syntax errors by throwing. The exception stops here and becomes an error
    // value, so callers need no try block.
    return toml::parse(bytes);
  } catch (const toml::parse_error& e) {
    std::string desc(e.description());
    // The reader's texts start in upper case; ours go after a colon.
    if (!desc.empty()) {
      // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
      // char can hold.
      desc[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(desc[0])));
    }
    return errs::Errorf("line {}, column {}: {}", e.source().begin.line, e.source().begin.column,
                        desc);
  }
}

std::string KeyPath(const std::string& path, std::string_view key) {
  std::string k = BareKey(key) ? std::string(key) : QuoteKey(key);
  return path.empty() ? k : path + "." + k;
}

void Decoder::Fields(const toml::node& table, const std::string& path, const FieldFn& field) {
  const toml::table* t = table.as_table();
  if (t == nullptr) return WrongType(table, path, "a table");

  // A toml::table iterates in key order, not file order, so pointers to its entries are gathered
  // and sorted by where each key stands in the file.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : *t) entries.emplace_back(&key, &value);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return Before(a.first->source().begin, b.first->source().begin);
  });

  for (const auto& [key, value] : entries) {
    std::string child = KeyPath(path, key->str());
    if (!field(std::string(key->str()), *value, child)) {
      // Records the position of the key, while bad values are recorded at the position of the
      // value. An unclaimed table counts as one unknown key, whatever it holds.
      unknown_.push_back({std::move(child), key->source().begin});
    }
  }
}

void Decoder::String(const toml::node& v, const std::string& path, std::string& out) {
  if (auto s = v.value_exact<std::string>()) {
    out = std::move(*s);
  } else {
    WrongType(v, path, "a string");
  }
}

void Decoder::Strings(const toml::node& v, const std::string& path, std::vector<std::string>& out) {
  const toml::array* a = v.as_array();
  if (a == nullptr) return WrongType(v, path, "an array of strings");
  // Filled apart from out, so an array with one bad item does not leave half a list behind. On
  // success the list replaces the default instead of adding to it, and an empty array clears it.
  std::vector<std::string> items;
  for (const toml::node& item : *a) {
    auto s = item.value_exact<std::string>();
    if (!s) {
      // For ["a", 1] this says "want an array of strings, got an array holding an integer". The
      // error is placed at the start of the array, not at the item, and later items are not looked
      // at.
      return Fail(
          path,
          errs::Errorf("want an array of strings, got an array holding {}", TypeName(item.type())),
          v.source().begin);
    }
    items.push_back(std::move(*s));
  }
  out = std::move(items);
}

void Decoder::Int(const toml::node& v, const std::string& path, int64_t& out) {
  // value_exact does not convert between types, so 3.0 is refused here as a float.
  if (auto i = v.value_exact<int64_t>()) {
    out = *i;
  } else {
    WrongType(v, path, "an integer");
  }
}

void Decoder::Bool(const toml::node& v, const std::string& path, bool& out) {
  if (auto b = v.value_exact<bool>()) {
    out = *b;
  } else {
    WrongType(v, path, "a boolean");
  }
}

void Decoder::Bool(const toml::node& v, const std::string& path, std::optional<bool>& out) {
  if (auto b = v.value_exact<bool>()) {
    out = *b;
  } else {
    WrongType(v, path, "a boolean");
  }
}

void Decoder::Number(const toml::node& v, const std::string& path, std::optional<double>& out) {
  // Integers need their own branch because value_exact<double> does not accept them; 3 is stored
  // as 3.0.
  if (auto i = v.value_exact<int64_t>()) {
    out = static_cast<double>(*i);
  } else if (auto f = v.value_exact<double>()) {
    out = *f;
  } else {
    WrongType(v, path, "a number");
  }
}

void Decoder::Text(const toml::node& v, const std::string& path,
                   const std::function<errs::Error(const std::string&)>& parse) {
  auto s = v.value_exact<std::string>();
  if (!s) return WrongType(v, path, "a string");
  // parse runs only on a real string. Its error is kept like a type error, so the earlier of the
  // two in the file wins.
  if (errs::Error err = parse(*s)) Fail(path, err, v.source().begin);
}

errs::Error Decoder::Finish(const std::string& file) const {
  // Unknown keys come first: if there are any, a bad value is not mentioned until they are gone.
  if (!unknown_.empty()) {
    std::vector<Unknown> keys = unknown_;
    // Each Fields call sorts only its own table, and TOML lets tables interleave. With [a.x], [b],
    // [a.y] in the file, a is walked whole before b, so the combined list must be sorted again. A
    // copy is sorted because Finish is const.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Unknown& a, const Unknown& b) { return Before(a.where, b.where); });
    std::string list;
    for (const Unknown& k : keys) {
      if (!list.empty()) list += ", ";
      list += k.path;
    }
    return errs::Errorf("{}: unknown key {}", file, list);
  }
  if (failed_) return errs::Errorf("{}: {}: {}", file, failed_path_, failed_);
  return {};
}

void Decoder::Fail(const std::string& path, errs::Error err, const toml::source_position& where) {
  // The earliest in the file, whatever order the tables were walked in.
  if (failed_ && !Before(where, failed_where_)) return;
  // The path, error and position change together, since Finish prints the path with the error and
  // the next Fail compares against the position. On equal positions the first error stays.
  failed_path_ = path;
  failed_ = std::move(err);
  failed_where_ = where;
}

void Decoder::WrongType(const toml::node& v, const std::string& path, std::string_view want) {
  Fail(path, errs::Errorf("want {}, got {}", want, TypeName(v.type())), v.source().begin);
}

}  // namespace corvane::config
