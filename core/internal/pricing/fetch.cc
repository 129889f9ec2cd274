/*
 * Downloads a price file over HTTPS with libcurl, or over plain HTTP from the local machine. Fetch
 * checks the configured URL, then sends one request per turn of its loop and follows redirects
 * itself, so that each new target passes the same Check before it is contacted. The callbacks
 * share an Exchange, made anew for each request, which collects the body and ETag and carries the
 * context for cancellation. One deadline covers all requests together.
 */
#include "core/internal/pricing/fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "core/internal/libcurl/libcurl.h"

namespace corvane::pricing {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlText {
  void operator()(char* p) const { curl_free(p); }
};
using Text = std::unique_ptr<char, CurlText>;

// Null stands for a missing part as well as for a failed read. The text is allocated by libcurl
// and must go back through curl_free, which Text takes care of.
Text Part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK) return nullptr;
  return Text(out);
}

// Decides from the text alone and resolves no names, so a host name other than "localhost" gives
// false even if it points to this machine. libcurl reports IPv6 hosts in brackets, which inet_pton
// does not accept, so they are cut off first.
bool IsLoopback(std::string host) {
  if (host == "localhost") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  // The address is stored in network byte order; after ntohl the first of its four numbers is in
  // the top byte. The whole 127 block counts, not one address.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

const errs::Error kInvalidURL = errs::New("invalid URL");

// Whether the text names no host: libcurl reads "https:///x" as host "x".
bool EmptyAuthority(std::string_view url) {
  size_t sep = url.find("://");
  return sep != std::string_view::npos && url.substr(sep + 3, 1).find_first_of("/?#") == 0;
}

// The same checks as CheckURL, on a parsed URL and its text.
errs::Error Check(CURLU* u, std::string_view raw) {
  if (Part(u, CURLUPART_USER) || Part(u, CURLUPART_PASSWORD)) {
    return errs::New("the URL must not carry credentials");
  }
  Text scheme = Part(u, CURLUPART_SCHEME);
  Text host = Part(u, CURLUPART_HOST);
  std::string s = scheme ? scheme.get() : "";
  std::string h = host ? host.get() : "";
  // An empty host fails both tests below, the loopback test included.
  if (EmptyAuthority(raw)) h.clear();
  if (s == "https" && !h.empty()) return {};
  if (s == "http" && IsLoopback(h)) return {};
  return errs::New("the URL must be https");
}

std::unique_ptr<CURLU, UrlDeleter> ParseURL(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return nullptr;
  // Only absolute URLs with a scheme; other schemes are refused by Check.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return u;
}

// State of one request, reached by the callbacks through their user pointer. It lives on the stack
// of Fetch, which is enough because curl_easy_perform returns after the last callback of the
// transfer.
struct Exchange {
  const ctx::Context* ctx;
  std::string body;
  std::string etag;
  bool too_large = false;
};

size_t OnBody(char* data, size_t, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  // Tested before appending, so body never grows past kMaxPriceFile; a file of exactly that size
  // is still accepted. Returning 0 for a non-empty chunk makes libcurl abort the transfer, and
  // too_large tells Fetch why.
  if (static_cast<int64_t>(x->body.size() + n) > kMaxPriceFile) {
    x->too_large = true;
    return 0;
  }
  x->body.append(data, n);
  return n;
}

// libcurl passes one header line per call, with no terminating zero, so the length n bounds the
// text. Names match in either case, and a later ETag line replaces an earlier one. The quotes
// around the tag are kept, so the value can be sent back in If-None-Match as it is.
size_t OnHeader(char* data, size_t, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  std::string_view line(data, n);
  if (line.size() > 5 && strncasecmp(line.data(), "etag:", 5) == 0) {
    line.remove_prefix(5);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    x->etag = std::string(line);
  }
  return n;
}

// A non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK, which is how a cancelled
// context stops a running download.
int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(p)->ctx->Done() ? 1 : 0;
}

// Code 304 is left out on purpose of the list: it answers If-None-Match and is handled as a result
// of its own.
bool IsRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

errs::Error Failure(const errs::Error& cause) { return errs::Errorf("price download: {}", cause); }

}  // namespace

errs::Error CheckURL(std::string_view url) {
  auto u = ParseURL(url);
  if (!u) return kInvalidURL;
  return Check(u.get(), url);
}

errs::Result<Fetched> Fetcher::Fetch(const ctx::Context& ctx, std::string_view etag) const {
  if (errs::Error err = libcurl::Load()) return errs::Wrap(err, "price download");
  auto u = ParseURL(URL);
  if (!u) return errs::New("price download: invalid URL");
  if (errs::Error err = Check(u.get(), URL)) return Failure(err);

  // A zero, negative or too large TimeLimit falls back to kFetchTimeLimit, so a caller can shorten
  // the limit but not extend it.
  const clock::Duration limit =
      TimeLimit > clock::Duration::zero() && TimeLimit <= kFetchTimeLimit ? TimeLimit : kFetchTimeLimit;
  const auto deadline = std::chrono::steady_clock::now() + limit;

  // libcurl does not copy this list, so it must outlive the transfers. It is declared outside the
  // loop and sent again with each redirected request.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };
  add("User-Agent: " + UserAgent);
  add("Accept: application/json");
  if (!etag.empty()) add("If-None-Match: " + std::string(etag));

  std::string target = URL;
  for (int request = 1;; ++request) {
    std::unique_ptr<CURL, EasyDeleter> c(curl_easy_init());
    if (!c) return errs::New("price download: cannot start a transfer");
    Exchange x{.ctx = &ctx, .body = {}, .etag = {}, .too_large = false};
    char errbuf[CURL_ERROR_SIZE] = {};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(c.get(), CURLOPT_URL, target.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to the loop below; libcurl would follow them without running Check.
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
    // A timeout of 0 means no limit to libcurl, so a deadline that is already used up is passed as
    // 1 ms.
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1)));
    // Keeps libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &x);
    // The progress callback is off by default; without this line cancellation would go unnoticed
    // during the transfer.
    curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, &x);

    CURLcode rc = curl_easy_perform(c.get());
    // Must come before the test of rc, where the aborted write would show up as a general write
    // error.
    if (x.too_large) return errs::Errorf("price download: file larger than {} MiB", kMaxPriceFile >> 20);
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return Failure(ctx.Err());
    if (rc != CURLE_OK) {
      return errs::Errorf("price download: {}", errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    }
    long code = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
    char* location = nullptr;
    // libcurl gives the target as an absolute URL even when the Location header was relative. The
    // string belongs to the handle, which is destroyed at the end of this turn, so it is copied
    // into next before the loop continues.
    curl_easy_getinfo(c.get(), CURLINFO_REDIRECT_URL, &location);
    if (IsRedirect(code) && location != nullptr) {
      // The first request counts too: a redirect in answer to request number kMaxRequests is the
      // one that fails.
      if (request >= kMaxRequests) return Failure(errs::New("too many redirects"));
      std::string next = location;
      auto nu = ParseURL(next);
      if (!nu) return Failure(kInvalidURL);
      if (errs::Error err = Check(nu.get(), next)) return Failure(err);
      target = std::move(next);
      continue;
    }
    if (code == 200) return Fetched{.Body = std::move(x.body), .ETag = std::move(x.etag), .NotModified = false};
    if (code == 304) {
      // A 304 answer may leave out the ETag; the caller's tag is then returned, so it isn't lost
      // for the next request.
      return Fetched{.Body = {}, .ETag = x.etag.empty() ? std::string(etag) : std::move(x.etag), .NotModified = true};
    }
    // Also reached by a redirect code without a target, for example as "HTTP 302 Found".
    return errs::Errorf("price download: HTTP {} {}", code, StatusText(static_cast<int>(code)));
  }
}

// Supplies the words for Fetch's HTTP error message; a code not listed gives an empty text, and
// the number alone identifies it.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace corvane::pricing
