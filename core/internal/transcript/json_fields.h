// Typed field access on parsed transcript lines, shared by the decoders.
// A missing key and a JSON null both count as absent; a value of another
// type is an error (false).
#ifndef CORVANE_TRANSCRIPT_JSON_FIELDS_H_
#define CORVANE_TRANSCRIPT_JSON_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/jsonx/value.h"

namespace corvane::transcript {

using Json = jsonx::Value;

// The line as a document; nothing when it is not valid JSON.
inline std::optional<Json> ParseJson(std::string_view text) {
  auto doc = jsonx::Parse(text);
  if (!doc.ok()) return std::nullopt;
  return std::move(*doc);
}

// The member, or null when absent or null.
inline const Json* Member(const Json& o, const char* key) { return o.Get(key); }

inline bool GetString(const Json& o, const char* key, std::string& out) {
  const Json* v = Member(o, key);
  if (v == nullptr) return true;
  if (!v->IsString()) return false;
  out = v->AsString();
  return true;
}

inline bool GetInt(const Json& o, const char* key, int64_t& out) {
  const Json* v = Member(o, key);
  if (v == nullptr) return true;
  auto n = v->Int();
  if (!n) return false;
  out = *n;
  return true;
}

// An object member: true with *out null when absent.
inline bool GetObject(const Json& o, const char* key, const Json** out) {
  *out = Member(o, key);
  return *out == nullptr || (*out)->IsObject();
}

// The value of a top-level string member found by scanning the text,
// without building the document. Empty when absent or not a plain string.
std::string ScanTopLevelString(std::string_view line, std::string_view key);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_JSON_FIELDS_H_
