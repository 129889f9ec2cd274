/*
 * Turns a GraphQL document or a REST path into one authenticated HTTPS request, and the answer
 * into a Reply or a typed error. GraphQL and REST only prepare the URL and body; both go through
 * Do, which checks host and token, sends through HttpClient, reads the answer's header fields,
 * then applies the size limit and finally the status. An error raised once an answer has arrived
 * therefore carries that answer's expiry and scopes. The parsing helpers never fail loudly: a
 * header value they cannot read yields an empty result or a fallback.
 */
#include "core/internal/github/http_transport.h"

#include <time.h>

#include <cctype>
#include <charconv>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/forge/errors.h"
#include "core/internal/forge/remote.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/json.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::github {
namespace {

// A decimal integer with an optional sign, as Go's strconv reads one.
std::optional<int64_t> ParseInt(std::string_view s) {
  // std::from_chars takes a leading '-' but not a '+', so the plus is dropped by hand.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first byte it cannot use, so the end check is what refuses "30s"; a
  // number too big for int64_t is reported through ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Exactly n ASCII digits. Callers run it before std::stoi, which would throw on letters and would
// accept a sign or leading spaces.
bool Digits(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS" at the start of s, as seconds since 1970 in UTC.
std::optional<int64_t> DateTime(std::string_view s) {
  // The length test comes first because the others index up to position 16. Anything after the
  // 19th byte is left for the caller to judge.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  std::string_view parts[] = {s.substr(0, 4), s.substr(5, 2), s.substr(8, 2), s.substr(11, 2), s.substr(14, 2),
                              s.substr(17, 2)};
  int v[6];
  for (int i = 0; i < 6; i++) {
    if (!Digits(parts[i], i == 0 ? 4 : 2)) return std::nullopt;
    v[i] = std::stoi(std::string(parts[i]));
  }
  // February is given 29 days here; the leap-year test below then refuses the 29th in other years.
  // So 2026-02-30 fails on the table and 2026-02-29 on the leap test.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > kDays[v[1] - 1] || v[3] > 23 || v[4] > 59 || v[5] > 59) {
    return std::nullopt;
  }
  bool leap = (v[0] % 4 == 0 && v[0] % 100 != 0) || v[0] % 400 == 0;
  if (v[1] == 2 && v[2] == 29 && !leap) return std::nullopt;
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0. timegm would quietly turn 2026-02-30 into
  // 2 March, which is why the ranges are checked before this point.
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  return static_cast<int64_t>(timegm(&tm));
}

// The token is placed in a header line, where a CR or LF would end the line early. The loop reads
// unsigned chars so that bytes above 127 are not taken for negative values at or below 32.
bool MalformedToken(std::string_view token) {
  for (unsigned char c : token) {
    if (c <= 32 || c == 127) return true;
  }
  return false;
}

Header HeaderOfResponse(const HttpResponse& r) {
  Header h;
  h.token_expires = ParseExpiry(r.Header("github-authentication-token-expiration"));
  // A repeated scopes header is joined with commas before parsing: "repo" and "read:org" become
  // "repo,read:org". An absent header and an empty one both leave has_scopes false.
  std::string joined;
  for (const std::string& v : r.Values("x-oauth-scopes")) joined += (joined.empty() ? "" : ",") + v;
  h.scopes = ParseScopes(joined);
  h.has_scopes = !h.scopes.empty();
  return h;
}

}  // namespace

bool ValidHost(std::string_view host) {
  std::string_view name = host;
  // The split is at the first colon, so in "a:1:2" the port would be "1:2", which Digits refuses.
  // Without a colon the whole text is the name.
  if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !Digits(port, port.size())) return false;
    name = host.substr(0, colon);
  }
  if (name.empty()) return false;
  // std::isalnum is undefined for negative values, hence the cast to unsigned char.
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  for (char c : name) {
    if (!alnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

// Retry-After, a wait relative to now, wins over the reset header, an absolute time in seconds
// since 1970. A value that does not parse falls through to the next source, ending at 60 seconds:
// "soon" with a reset of "0" gives now plus 60. A Retry-After of 0 counts and gives now itself.
clock::Time RateLimitUntil(const HttpResponse& r, clock::Time now) {
  if (auto after = ParseInt(r.Header("retry-after")); after && *after >= 0) {
    return now.Add(std::chrono::seconds(*after));
  }
  if (auto reset = ParseInt(r.Header("x-ratelimit-reset")); reset && *reset > 0) {
    return clock::Time::FromUnix(*reset, 0);
  }
  return now.Add(std::chrono::seconds(60));
}

clock::Time ParseExpiry(std::string_view value) {
  if (value.empty()) return clock::Time();
  // The zone starts at byte 20, after a space at 19. An RFC 3339 value has 'T' at position 10, so
  // DateTime refuses it and it reaches the parser at the end.
  if (auto base = DateTime(value); base && value.size() > 20 && value[19] == ' ') {
    std::string_view zone = value.substr(20);
    // A zone abbreviation: Go reads an unknown one as offset zero.
    if (zone.size() >= 3 && zone.size() <= 5 &&
        std::all_of(zone.begin(), zone.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return clock::Time::FromUnix(*base, 0);
    }
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && Digits(zone.substr(1), 4)) {
      int hours = std::stoi(std::string(zone.substr(1, 2)));
      int minutes = std::stoi(std::string(zone.substr(3, 2)));
      if (hours <= 24 && minutes <= 59) {
        // The offset is subtracted because local time runs ahead of UTC by it: 13:00:00 +0100
        // gives 3600 and so 12:00 UTC, while 11:30:00 -0030 gives -1800 and also 12:00 UTC.
        int64_t offset = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
        return clock::Time::FromUnix(*base - offset, 0);
      }
    }
  }
  auto t = clock::ParseRFC3339(value);
  return t.ok() ? *t : clock::Time();
}

std::vector<std::string> ParseScopes(std::string_view value) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = value.find(',');
    // With no comma left, substr(0, npos) takes the whole rest, so the last part is added before
    // the loop breaks. " , repo,," has four parts, of which only "repo" is not blank.
    std::string_view part = strfmt::TrimSpace(value.substr(0, comma));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

errs::Error ClassifyHTTPStatus(const HttpResponse& r, std::string_view rest_path, clock::Time now) {
  switch (r.status) {
    case 401:
      return forge::ErrUnauthorized;
    case 403:
      // The order matters for 403: the SSO header decides first, then signs of a rate limit, and
      // what is left is a missing permission.
      if (!r.Header("x-github-sso").empty()) return forge::ErrOrgNotApproved;
      // Only the presence of Retry-After is tested, so an unreadable value still means a rate
      // limit, with the time chosen by RateLimitUntil.
      if (!r.HasHeader("retry-after") && r.Header("x-ratelimit-remaining") != "0") return forge::ErrMissingPermission;
      return forge::RateLimited(RateLimitUntil(r, now));
    case 429:
      return forge::RateLimited(RateLimitUntil(r, now));
    case 404:
      // GraphQL passes an empty rest_path, so its 404 ends in the generic error.
      if (rest_path.find("/stacks") != std::string_view::npos) return forge::ErrStacksDisabled;
      break;
  }
  return errs::Errorf("github: unexpected HTTP status {}", r.status);
}

std::string HTTPTransport::GraphQLURL() const {
  // The comparison is exact, case included: "GitHub.com" gets the paths of any other host. A
  // base_url replaces only the root, so the host still decides whether "/api" is added.
  bool public_host = options_.host == forge::kGitHubHost;
  std::string root = !options_.base_url.empty() ? options_.base_url
                     : public_host              ? std::string(kGitHubAPI)
                                                : "https://" + options_.host;
  return root + (public_host ? "" : "/api") + "/graphql";
}

std::string HTTPTransport::RESTURL(std::string_view path) const {
  bool public_host = options_.host == forge::kGitHubHost;
  std::string root = !options_.base_url.empty() ? options_.base_url
                     : public_host              ? std::string(kGitHubAPI)
                                                : "https://" + options_.host;
  // One leading slash is dropped, so "user" and "/user" give the same URL.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return root + (public_host ? "" : "/api/v3") + "/" + std::string(path);
}

errs::Result<Reply> HTTPTransport::GraphQL(const ctx::Context& ctx, const std::string& document,
                                           const Variables& variables) {
  // The body has the form {"query":"...","variables":{"owner":"o"}}. Names and values alike are
  // written as JSON strings, so a variable cannot carry a number; the variables key is left out
  // when there are none.
  std::string body = "{\"query\":";
  strfmt::AppendJSONString(body, document);
  if (!variables.empty()) {
    body += ",\"variables\":{";
    bool first = true;
    for (const auto& [name, value] : variables) {
      if (!first) body += ',';
      first = false;
      strfmt::AppendJSONString(body, name);
      body += ':';
      strfmt::AppendJSONString(body, value);
    }
    body += '}';
  }
  body += '}';
  return Do(ctx, "POST", GraphQLURL(), "", body);
}

errs::Result<Reply> HTTPTransport::REST(const ctx::Context& ctx, const std::string& path) {
  // The path goes along a second time, apart from the URL, because ClassifyHTTPStatus needs it to
  // recognise a stacks request.
  return Do(ctx, "GET", RESTURL(path), path, std::nullopt);
}

errs::Result<Reply> HTTPTransport::Do(const ctx::Context& ctx, const std::string& method, const std::string& url,
                                      const std::string& rest_path, const std::optional<std::string>& body) {
  // The host is checked before the token is asked for, and both before anything is sent.
  if (!ValidHost(options_.host)) return errs::Errorf("github: invalid host {}", strfmt::Quote(options_.host));
  std::string token = options_.token ? options_.token().first : "";
  if (token.empty()) return forge::ErrNoCredential;
  if (MalformedToken(token)) return errs::Errorf("{}: token is malformed", forge::ErrUnauthorized);

  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {"Authorization: Bearer " + token, "Accept: application/vnd.github+json",
                     "X-GitHub-Api-Version: " + std::string(kAPIVersion)};
  if (!options_.user_agent.empty()) request.headers.push_back("User-Agent: " + options_.user_agent);
  if (body) request.headers.push_back("Content-Type: application/json");
  request.body = body;
  // One byte above the limit, so that a body of exactly kMaxAnswer bytes can be told from a longer
  // one. A body of 8388609 bytes fits max_body without too_large, and the size test below catches
  // it.
  request.max_body = kMaxAnswer + 1;

  std::shared_ptr<HttpClient> client = options_.client;
  // Kept local rather than stored in options_, since several threads may be in here at once. The
  // cost is that connections are not reused between calls when no client was given.
  if (!client) client = std::make_shared<HttpClient>(HttpClient::Options{});
  auto answer = client->Do(ctx, request);
  // No answer arrived, so there is no header to attach.
  if (!answer.ok()) return answer.error();
  Header header = HeaderOfResponse(*answer);
  if (answer->too_large || answer->body.size() > kMaxAnswer) {
    return WithHeader(errs::Errorf("github: response larger than {} bytes", kMaxAnswer), header);
  }
  if (answer->status >= 200 && answer->status <= 299) return Reply{std::move(answer->body), header};
  return WithHeader(ClassifyHTTPStatus(*answer, rest_path, clock::Now()), header);
}

}  // namespace corvane::github
