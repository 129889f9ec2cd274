// Typed field access on parsed transcript lines, shared by the decoders.
// A missing key and a JSON null both count as absent; a value of another
// type is an error (false).
#ifndef CORVANE_TRANSCRIPT_JSON_FIELDS_H_
#define CORVANE_TRANSCRIPT_JSON_FIELDS_H_

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane::transcript {

using Json = nlohmann::json;

inline Json ParseJson(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// The member, or null when absent or null.
inline const Json* Member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

inline bool GetString(const Json& o, const char* key, std::string& out) {
  const Json* v = Member(o, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

inline bool GetInt(const Json& o, const char* key, int64_t& out) {
  const Json* v = Member(o, key);
  if (v == nullptr) return true;
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  } else if (!v->is_number_integer()) {
    return false;
  }
  out = v->get<int64_t>();
  return true;
}

// An object member: true with *out null when absent.
inline bool GetObject(const Json& o, const char* key, const Json** out) {
  *out = Member(o, key);
  return *out == nullptr || (*out)->is_object();
}

// The value of a top-level string member found by scanning the text,
// without building the document. Empty when absent or not a plain string.
std::string ScanTopLevelString(std::string_view line, std::string_view key);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_JSON_FIELDS_H_
