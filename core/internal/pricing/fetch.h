// Fetcher: downloads the model price file over HTTPS, conditionally on the
// entity tag of the last download, with libcurl.
//
//   pricing::Fetcher f{.URL = url, .UserAgent = "Corvane/1.2.0"};
//   auto got = f.Fetch(ctx, stored_etag);
//   if (got.ok() && !got->NotModified) Store(got->Body, got->ETag);
//
// Redirects are followed by hand, at most 5 requests in all, each target
// checked like the URL itself: https, or http only to a loopback host, and
// never with credentials. The whole exchange is limited to 30 s and the
// body to 32 MiB. Every failure is one error beginning "price download: ":
//
//   price download: the URL must be https
//   price download: too many redirects
//   price download: file larger than 32 MiB
//   price download: HTTP 404 Not Found
//
// Fetch keeps no state between calls and may run on any thread; the
// caller's context cancels the exchange (its error is wrapped, so errs::Is
// finds it).
#ifndef CORVANE_PRICING_FETCH_H_
#define CORVANE_PRICING_FETCH_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"

namespace corvane::pricing {

inline constexpr int64_t kMaxPriceFile = 33554432;
inline constexpr int kMaxRequests = 5;
inline constexpr clock::Duration kFetchTimeLimit = std::chrono::seconds(30);

struct Fetched {
  std::string Body;  // empty when NotModified
  std::string ETag;
  bool NotModified = false;
};

struct Fetcher {
  std::string URL;
  std::string UserAgent;
  // The client's own time limit; zero or above 30 s becomes 30 s.
  clock::Duration TimeLimit{0};

  errs::Result<Fetched> Fetch(const ctx::Context& ctx, std::string_view etag) const;
};

// Nil for an https URL with a host, or an http URL on localhost or a
// loopback address; else "the URL must not carry credentials" or "the URL
// must be https". An unparsable URL gives "invalid URL".
errs::Error CheckURL(std::string_view url);

// The standard reason phrase of an HTTP status ("Not Found"), or empty.
std::string_view StatusText(int code);

}  // namespace corvane::pricing

#endif  // CORVANE_PRICING_FETCH_H_
