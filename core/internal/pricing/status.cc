/*
 * Writes a Status as JSON by hand, member by member in a fixed order, and reads it back through
 * the general JSON parser. Both directions treat an unset time or an empty text as an absent key,
 * so a round trip leaves those members unset. Times are written in whole seconds, so a fraction of
 * a second does not survive.
 */
#include "core/internal/pricing/status.h"

#include <time.h>

#include <fmt/format.h>

#include <cstdlib>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/jsonx/value.h"
#include "core/internal/strfmt/json.h"

namespace corvane::pricing {
namespace {

// RFC 3339 with the local zone's offset: 2026-12-17T09:53:33+01:00.
std::string LocalRFC3339(clock::Time t) {
  time_t sec = static_cast<time_t>(t.Unix());
  struct tm tm {};
  localtime_r(&sec, &tm);
  // Minutes east of UTC. The sign is printed once and both parts use the absolute value: -12600
  // seconds gives -210, printed as "-03:30".
  long off = tm.tm_gmtoff / 60;
  std::string zone =
      off == 0 ? "Z" : fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::labs(off) / 60, std::labs(off) % 60);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

}  // namespace

std::string FormatStatus(const Status& s) {
  std::string out = "{";
  auto add = [&out](std::string_view key, std::string_view value) {
    // The text starts as "{" alone, so a size of 1 means no member precedes this one and no comma
    // is due.
    out += out.size() > 1 ? ",\n  " : "\n  ";
    strfmt::AppendMinimalJSONString(out, key);
    out += ": ";
    strfmt::AppendMinimalJSONString(out, value);
  };
  add("source", s.Source);
  if (!s.UpdatedAt.IsZero()) add("updated_at", LocalRFC3339(s.UpdatedAt));
  if (!s.ETag.empty()) add("etag", s.ETag);
  if (!s.LastAttempt.IsZero()) add("last_attempt", LocalRFC3339(s.LastAttempt));
  if (!s.LastError.empty()) add("last_error", s.LastError);
  return out + "\n}\n";
}

errs::Result<Status> ParseStatus(std::string_view text) {
  auto j = jsonx::Parse(text);
  if (!j.ok() || !j->IsObject()) return errs::New("price status is not a JSON object");
  Status s;
  auto text_of = [&](const char* key, std::string* out) -> errs::Error {
    const jsonx::Value* v = j->Get(key);
    // An absent key leaves the member at its default.
    if (v == nullptr) return {};
    if (!v->IsString()) return errs::Errorf("price status: {} is not text", key);
    *out = v->AsString();
    return {};
  };
  auto time_of = [&](const char* key, clock::Time* out) -> errs::Error {
    std::string t;
    if (errs::Error err = text_of(key, &t)) return err;
    if (t.empty()) return {};
    auto parsed = clock::ParseRFC3339(t);
    if (!parsed.ok()) return errs::Wrap(parsed.error(), "price status");
    *out = *parsed;
    return {};
  };
  if (errs::Error err = text_of("source", &s.Source)) return err;
  // A missing source has kept the default "builtin" and passes; a source given as empty text is
  // refused.
  if (s.Source != "builtin" && s.Source != "downloaded") return errs::New("price status: unknown source");
  if (errs::Error err = time_of("updated_at", &s.UpdatedAt)) return err;
  if (errs::Error err = text_of("etag", &s.ETag)) return err;
  if (errs::Error err = time_of("last_attempt", &s.LastAttempt)) return err;
  if (errs::Error err = text_of("last_error", &s.LastError)) return err;
  return s;
}

}  // namespace corvane::pricing
