/*
 * Sends one HTTPS request at a time per curl handle pair and gathers the answer through two
 * callbacks. Do takes a pair from the idle list, sets every option anew, drives the transfer in a
 * loop that also watches the context, then gives the pair back before it judges the outcome. The
 * idle list is the state that concurrent calls change, under mu_; the answer being built lives on
 * the caller's stack.
 */
#include "core/internal/github/http.h"

#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>

#include "core/internal/forge/errors.h"
#include "core/internal/libcurl/libcurl.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::github {
namespace {

struct Transfer {
  HttpResponse response;
  size_t max_body = 0;
};

// Returning a count other than the one offered makes libcurl stop with CURLE_WRITE_ERROR, which Do
// turns back into success when too_large is set. With max_body 10 and 8 bytes held, a chunk of 5
// leaves room for 2: those are kept and the transfer ends. A body of exactly 10 bytes is not too
// large.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->max_body - t->response.body.size();
  if (len > room) {
    t->response.body.append(data, room);
    t->response.too_large = true;
    return 0;  // ends the transfer
  }
  t->response.body.append(data, len);
  return len;
}

// libcurl passes one header line per call, without a terminating NUL, hence the explicit length.
// Lines with no colon, such as the blank one ending the headers, are skipped but still reported as
// consumed, since any other count would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    t->response.headers.clear();  // a new answer (after an interim one)
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(strfmt::Lower(strfmt::TrimSpace(line.substr(0, colon))),
                                     std::string(strfmt::TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Stored names are already in lower case, so folding the argument is enough. A missing header and
// an empty one both give ""; HasHeader tells them apart.
std::string HttpResponse::Header(std::string_view name) const {
  std::string lower = strfmt::Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == lower) return v;
  }
  return "";
}

std::vector<std::string> HttpResponse::Values(std::string_view name) const {
  std::string lower = strfmt::Lower(name);
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (k == lower) out.push_back(v);
  }
  return out;
}

bool HttpResponse::HasHeader(std::string_view name) const {
  std::string lower = strfmt::Lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) { return kv.first == lower; });
}

// An easy handle inside a multi handle of its own: the multi handle keeps
// the connections between requests, and lets the wait include the
// context's descriptor.
struct HttpClient::Session {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Session() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Session() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// The environment is read once, here; a later change to SSL_CERT_FILE does not reach an existing
// client.
HttpClient::HttpClient(Options options) : options_(std::move(options)) {
  if (options_.ca_file.empty()) {
    const char* env = getenv("SSL_CERT_FILE");
    if (env != nullptr) options_.ca_file = env;
  }
}

HttpClient::~HttpClient() = default;

// Hands out the pair given back last, and creates a new one outside the lock so that other threads
// need not wait for it.
std::unique_ptr<HttpClient::Session> HttpClient::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto s = std::move(idle_.back());
      idle_.pop_back();
      return s;
    }
  }
  return std::make_unique<Session>();
}

void HttpClient::Give(std::unique_ptr<Session> s) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(s));
}

errs::Result<HttpResponse> HttpClient::Do(const ctx::Context& ctx, const HttpRequest& request) {
  if (ctx.Done()) return errs::Errorf("github: {}", ctx.Err());
  // libcurl is opened by the first request, never by a program that makes none.
  if (errs::Error err = libcurl::Load()) return errs::Errorf("{}: {}", forge::ErrOffline, err);
  std::unique_ptr<Session> s = Take();
  // A half-made pair is dropped here, not given back, so the idle list holds usable pairs.
  if (s->multi == nullptr || s->easy == nullptr) return errs::Errorf("{}: curl handles", forge::ErrOffline);
  CURL* easy = s->easy;
  // Clears the previous request's options, including pointers into a stack frame that is gone;
  // open connections survive a reset.
  curl_easy_reset(easy);

  Transfer t;
  t.max_body = request.max_body;
  char message[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // A name without a value removes the header, which libcurl may otherwise add to a larger body
  // and then wait for an interim answer.
  headers = curl_slist_append(headers, "Expect:");

  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout);
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // Zero would mean no limit to libcurl, hence the floor of 1 ms. With a 20 s limit, a deadline
    // 3 s away gives 3000 ms, and one just passed gives 1 ms.
    timeout = std::max(std::chrono::milliseconds(1), std::min(timeout, left));
  }
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  if (request.body) {
    // The explicit size lets the body contain NUL bytes. libcurl does not copy the data; request
    // outlives the transfer because Do blocks until it ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST" && !request.body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
  }

  auto done_fd = ctx.DoneFd();
  curl_multi_add_handle(s->multi, easy);
  CURLcode code = CURLE_OK;
  bool finished = false;
  bool cancelled = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(s->multi, &running);
    if (mc != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      snprintf(message, sizeof message, "%s", curl_multi_strerror(mc));
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(s->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    curl_waitfd extra{};
    unsigned extra_count = 0;
    if (done_fd.ok()) {
      extra.fd = *done_fd;
      extra.events = CURL_WAIT_POLLIN;
      extra_count = 1;
    }
    // Wakes on curl's sockets, the context's descriptor or after 1000 ms, so without a descriptor
    // a cancellation is still noticed within about a second.
    mc = curl_multi_poll(s->multi, extra_count ? &extra : nullptr, extra_count, 1000, nullptr);
    if (mc != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      snprintf(message, sizeof message, "%s", curl_multi_strerror(mc));
      break;
    }
    if (ctx.Done()) {
      cancelled = true;
      break;
    }
  }
  long status = 0;
  // Read while the pair is still ours: after Give, another thread may take it and reset the
  // handle.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(s->multi, easy);
  curl_slist_free_all(headers);
  // The buffer is a local array and the handle outlives this call, so the pointer must be detached
  // before the pair is given back.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  Give(std::move(s));

  // Comes before the curl result because the timeout was cut to the deadline: an expired context
  // would otherwise be reported as an unreachable host. A complete answer is dropped too if the
  // context has ended by now.
  if (cancelled || ctx.Done()) return errs::Errorf("github: {}", ctx.Err());
  t.response.status = status;
  if (code == CURLE_WRITE_ERROR && t.response.too_large) code = CURLE_OK;
  if (code != CURLE_OK) {
    std::string reason = message[0] != '\0' ? message : curl_easy_strerror(code);
    return errs::Errorf("{}: {}", forge::ErrOffline, reason);
  }
  // A redirect status without a Location is returned as an ordinary answer.
  if (IsRedirect(status) && t.response.HasHeader("location")) return errs::New(std::string(kRedirectRefused));
  return std::move(t.response);
}

}  // namespace corvane::github
