// Status: what the daemon's price keeper remembers of its downloads, kept
// in the price folder's "status.json":
//
//   {
//     "source": "downloaded",
//     "updated_at": "2026-12-17T09:53:33+01:00",
//     "etag": "\"abc\"",
//     "last_attempt": "2026-12-17T09:53:33+01:00"
//   }
//
// Times are RFC 3339 with the local zone's offset; unset times and empty
// texts are left out. The text is indented by two spaces and ends with a
// line feed.
#ifndef CORVANE_PRICING_STATUS_H_
#define CORVANE_PRICING_STATUS_H_

#include <string>
#include <string_view>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"

namespace corvane::pricing {

struct Status {
  std::string Source = "builtin";  // or "downloaded": where the table in use comes from
  clock::Time UpdatedAt;           // the last download or not-modified answer; zero: unset
  std::string ETag;                // of the downloaded file
  clock::Time LastAttempt;         // zero: unset
  std::string LastError;           // emptied by a success
};

std::string FormatStatus(const Status& s);

// Reads FormatStatus's text. Unknown keys are ignored; a text that is not a
// JSON object, a value of the wrong type, a bad time or a source other
// than "builtin" and "downloaded" is an error.
errs::Result<Status> ParseStatus(std::string_view text);

}  // namespace corvane::pricing

#endif  // CORVANE_PRICING_STATUS_H_
