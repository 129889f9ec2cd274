/*
 * Turns lists of strings, port maps and forge credentials into compact JSON text and back.
 * Encoders append straight to a string, while decoders check the type of every value they take and
 * return an error that names the wrong one. Lists of strings have a quick reader that works
 * without a document; when it gives up, the full parser decides whether the text is valid after
 * all and supplies the error.
 */
#include "core/internal/store/codec.h"

#include <climits>
#include <optional>

#include "core/internal/jsonx/reader.h"
#include "core/internal/jsonx/value.h"
#include "core/internal/strfmt/json.h"

namespace corvane::store {

std::string EncodeStrings(const std::vector<std::string>& list) {
  std::string out = "[";
  for (const std::string& s : list) {
    // More than the bracket in out means an item went before, as even an empty string adds two
    // quotes. The list a, b becomes ["a","b"].
    if (out.size() > 1) out += ',';
    strfmt::AppendMinimalJSONString(out, s);
  }
  return out + "]";
}

namespace {

// The array read straight off the text, without a document: every session
// row holds two such lists, and a list of every session reads them all.
// Nothing when the text is anything but a plain array of strings.
std::optional<std::vector<std::string>> ReadStrings(std::string_view text) {
  // Text with bad encoding makes this reader give up, so the verdict on it is left to the full
  // parser.
  jsonx::Reader in(text, jsonx::BadText::kRefuse);
  if (!in.Consume('[')) return std::nullopt;
  std::vector<std::string> out;
  // The empty array is settled before the loop, because inside the loop a string is required:
  // after a comma, as in ["a",], a bracket is not accepted.
  if (!in.Consume(']')) {
    for (;;) {
      if (in.Peek() != '"') return std::nullopt;
      std::optional<std::string> item = in.String();
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
      if (in.Consume(',')) continue;
      if (in.Consume(']')) break;
      return std::nullopt;
    }
  }
  // Text left over after the closing bracket means the whole was not one array, so the items
  // already read are dropped.
  if (!in.AtEnd()) return std::nullopt;
  return out;
}

}  // namespace

errs::Result<std::vector<std::string>> DecodeStrings(std::string_view text) {
  // Giving up in the quick reader is not yet an error: null, for one, ends up here and is accepted
  // below.
  if (auto plain = ReadStrings(text)) return std::move(*plain);
  // Anything else, and the reason it is refused, the document tells.
  auto j = jsonx::Parse(text);
  if (!j.ok()) return j.error();
  std::vector<std::string> out;
  if (j->IsNull()) return out;
  if (!j->IsArray()) return errs::Errorf("JSON {} is not an array of strings", j->TypeName());
  for (const jsonx::Value& item : j->items()) {
    if (!item.IsString()) return errs::Errorf("array holds a {}, not a string", item.TypeName());
    out.push_back(item.AsString());
  }
  return out;
}

// The map iterates by name, so equal maps give the same text whatever the order of insertion.
std::string EncodePorts(const std::map<std::string, int64_t>& ports) {
  std::string out = "{";
  for (const auto& [name, port] : ports) {
    if (out.size() > 1) out += ',';
    strfmt::AppendMinimalJSONString(out, name);
    out += ':';
    out += std::to_string(port);
  }
  return out + "}";
}

errs::Result<std::map<std::string, int64_t>> DecodePorts(std::string_view text) {
  auto j = jsonx::Parse(text);
  if (!j.ok()) return j.error();
  std::map<std::string, int64_t> out;
  if (j->IsNull()) return out;
  if (!j->IsObject()) return errs::Errorf("JSON {} is not an object", j->TypeName());
  // By name, the last of repeated names counting.
  for (const auto& [name, port] : j->SortedMembers()) {
    if (!port->IsInteger()) return errs::Errorf("port {} is a {}, not an integer", name, port->TypeName());
    auto n = port->Int();
    // An integer in JSON can still be too large for 64 bits; it is refused instead of being cut
    // down.
    if (!n) return errs::Errorf("port {} is out of range", name);
    // Assignment, not insertion, lets a later value replace an earlier one of the same name.
    out[std::string(name)] = *n;
  }
  return out;
}

std::string EncodeCredentials(const std::vector<ForgeCredential>& creds) {
  std::string out = "[";
  for (const ForgeCredential& c : creds) {
    if (out.size() > 1) out += ',';
    out += "{\"owner\":";
    strfmt::AppendMinimalJSONString(out, c.Owner);
    // Leaving out an empty ref loses nothing, since DecodeCredentials leaves Ref empty when the
    // member is missing.
    if (!c.Ref.empty()) {
      out += ",\"ref\":";
      strfmt::AppendMinimalJSONString(out, c.Ref);
    }
    out += '}';
  }
  return out + "]";
}

errs::Result<std::vector<ForgeCredential>> DecodeCredentials(std::string_view text) {
  auto j = jsonx::Parse(text);
  if (!j.ok()) return j.error();
  std::vector<ForgeCredential> out;
  if (j->IsNull()) return out;
  if (!j->IsArray()) return errs::Errorf("JSON {} is not an array", j->TypeName());
  for (const jsonx::Value& item : j->items()) {
    if (!item.IsObject()) return errs::Errorf("credential is a {}, not an object", item.TypeName());
    ForgeCredential c;
    // The first letter of the key picks the field below, with anything but o going to Ref; a third
    // key would need its own case. A missing member leaves its field empty.
    for (const char* key : {"owner", "ref"}) {
      const jsonx::Value* value = item.Get(key);
      if (value == nullptr) continue;
      if (!value->IsString()) return errs::Errorf("credential {} is a {}, not a string", key, value->TypeName());
      (key[0] == 'o' ? c.Owner : c.Ref) = value->AsString();
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace corvane::store
