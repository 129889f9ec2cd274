// How values sit in columns: times as Unix milliseconds, lists and maps as
// compact JSON text ("[]" and "{}" when empty, never "null").
#ifndef CORVANE_STORE_CODEC_H_
#define CORVANE_STORE_CODEC_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

// Truncated to the millisecond; the zero time is -62135596800000.
inline int64_t ToMillis(clock::Time t) { return t.UnixMilli(); }
// In UTC; -62135596800000 gives the zero time back.
inline clock::Time FromMillis(int64_t ms) { return clock::Time::FromUnixMilli(ms); }

// The name under which a workspace is known in usage reports.
inline const std::string& WorkspaceDisplayName(const std::string& title, const std::string& name) {
  return title.empty() ? name : title;
}

// Invalid UTF-8 in a text is replaced by U+FFFD, so encoding never fails.
std::string EncodeStrings(const std::vector<std::string>& list);
// A JSON array of strings; null reads as empty.
errs::Result<std::vector<std::string>> DecodeStrings(std::string_view json);

std::string EncodePorts(const std::map<std::string, int64_t>& ports);
// A JSON object of integers; null reads as empty.
errs::Result<std::map<std::string, int64_t>> DecodePorts(std::string_view json);

// [{"owner":"o","ref":"op://..."}, ...]; an empty ref is left out.
std::string EncodeCredentials(const std::vector<ForgeCredential>& creds);
// Any JSON array of objects with optional string members "owner" and
// "ref"; other members are ignored; null reads as empty.
errs::Result<std::vector<ForgeCredential>> DecodeCredentials(std::string_view json);

}  // namespace corvane::store

#endif  // CORVANE_STORE_CODEC_H_
