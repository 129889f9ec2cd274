/*
 * Runs a small HTTPS server on the loopback address and supplies a shell script that poses as gh.
 * The constructor makes the certificates, opens the listener and the wake pipe, and then starts
 * the thread running Serve, which hands each whole request to the git backend or the handler and
 * writes the reply on the same connection. The script posts its arguments to "/gh"; FromGhArgs
 * turns them into the request to log and handle, and AsGhReply packs the answer into headers the
 * script turns into an exit code and error text. The mutex guards the handler, the repository
 * root, the logs and the counter, while the connections belong to the server thread until the
 * destructor has joined it.
 */
#include "core/internal/github/fake_github.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/internal/github/git_backend.h"
#include "core/internal/proc/child.h"
#include "core/internal/sig/sigpipe.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::github {
namespace {

// Also called on the server thread, where no caller could receive an error.
[[noreturn]] void Fatal(const std::string& what) {
  fprintf(stderr, "fake github: %s\n", what.c_str());
  abort();
}

// Runs the script with dir as its working directory, so the relative file names in it land there.
// The 60 s limit keeps a stuck program from hanging the test.
void Openssl(const std::string& dir, const std::string& script) {
  proc::Command cmd;
  cmd.args = {"/bin/sh", "-c", script};
  cmd.dir = dir;
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(60));
  proc::Outcome out = proc::Run(c, cmd);
  if (!out.error.ok()) Fatal("openssl: " + out.error.message() + ": " + out.err);
}

// Codes not listed get the placeholder "Status", so a 503 goes out as "HTTP/1.1 503 Status". The
// text also ends up in the fake gh's error line.
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  // Bytes received but not yet consumed: part of a request, or the beginning of the next one.
  std::string buf;
  ~Conn() {
    if (ssl != nullptr) {
      // The TLS goodbye needs the descriptor, so it comes before close. SSL_free leaves a
      // descriptor set by SSL_set_fd open, hence the separate close below.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (fd >= 0) close(fd);
  }
};

// A whole request at the front of buf: its length, or 0 when more is needed.
size_t Complete(const std::string& buf, FakeRequest* req) {
  size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::istringstream head(buf.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  first >> req->method >> req->target;
  // Serve calls again with a longer buffer after a 0, so what an earlier try collected has to go.
  // For the same reason the fields of req mean nothing until the result is non-zero.
  req->headers.clear();
  // Stays 0 without a Content-Length header, which makes the body empty and the request complete
  // at the blank line.
  size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = strfmt::Lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "content-length") length = std::stoul(value);
    req->headers.emplace_back(name, value);
  }
  // The 4 is the blank line's "\r\n\r\n". With end at 100 and a length of 20, the buffer must hold
  // 124 bytes, and 124 is what the caller then removes.
  if (buf.size() < end + 4 + length) return 0;
  req->body = buf.substr(end + 4, length);
  return end + 4 + length;
}

// The HTTPS request gh would send for its arguments.
void FromGhArgs(FakeRequest* req) {
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends with a NUL, so "api\0user\0" gives {"api", "user"}. An empty argument is
  // kept, and bytes after the last NUL are ignored.
  for (size_t i = 0; i < req->body.size(); i++) {
    if (req->body[i] == '\0') {
      args.push_back(req->body.substr(start, i - start));
      start = i + 1;
    }
  }
  req->gh_args = args;
  req->body.clear();
  if (args.size() >= 2 && args[0] == "api" && args[1] == "graphql") {
    nlohmann::ordered_json doc;
    nlohmann::ordered_json vars = nlohmann::ordered_json::object();
    // The bound guarantees a value after "-f"; a "-f" in last place is skipped.
    for (size_t i = 2; i + 1 < args.size(); i++) {
      if (args[i] != "-f") continue;
      const std::string& kv = args[++i];
      // Splits at the first '=', so "q=a=b" gives the name "q" and the value "a=b". Variables are
      // passed on as JSON strings, whatever they look like.
      size_t eq = kv.find('=');
      std::string name = kv.substr(0, eq), value = eq == std::string::npos ? "" : kv.substr(eq + 1);
      if (name == "query") {
        doc["query"] = value;
      } else {
        vars[name] = value;
      }
    }
    if (!vars.empty()) doc["variables"] = vars;
    req->method = "POST";
    req->target = "/graphql";
    req->body = doc.dump();
  } else {
    req->method = "GET";
    // The last argument is taken as the path: {"api", "user"} becomes "GET /user".
    req->target = "/" + (args.empty() ? std::string() : args.back());
  }
}

// Chooses exit code and error text, with the handler's override headers coming first. A 404 gives
// exit 1 and "gh: Not Found (HTTP 404)". A 200 on /graphql whose body contains "errors" in quotes
// gives exit 1 as well, since GraphQL reports failures inside a successful response. The HTTP
// status sent to the script is 200 in either case, because the outcome travels in the two headers;
// the handler's other headers are dropped.
FakeReply AsGhReply(const FakeRequest& req, FakeReply reply) {
  std::string exit_code, stderr_text;
  for (const auto& [k, v] : reply.headers) {
    if (strfmt::Lower(k) == strfmt::Lower(kGhExitHeader)) exit_code = v;
    if (strfmt::Lower(k) == strfmt::Lower(kGhStderrHeader)) stderr_text = v;
  }
  bool ok = reply.status >= 200 && reply.status <= 299;
  bool graphql_errors = req.target == "/graphql" && reply.body.find("\"errors\"") != std::string::npos;
  if (exit_code.empty()) exit_code = ok && !graphql_errors ? "0" : "1";
  if (stderr_text.empty() && !ok) stderr_text = std::string("gh: ") + Reason(reply.status) + " (HTTP " + std::to_string(reply.status) + ")";
  if (stderr_text.empty() && graphql_errors) stderr_text = "gh: GraphQL: request failed";
  FakeReply out;
  out.status = 200;
  out.headers = {{kGhExitHeader, exit_code}, {kGhStderrHeader, stderr_text}};
  out.body = std::move(reply.body);
  return out;
}

// Each run appends one record: "call" and the arguments, then "env" and the entries, with \037
// before each item and \036 after each half. ReadGhLog relies on this layout, so the two must
// change together. The record is written before FAKE_GH_MODE is looked at, so "hang" and "big"
// runs are logged too. Exit 2 means that the temporary directory or the curl call failed. The \r
// is stripped because curl saves header lines with their CRLF endings.
constexpr char kFakeGh[] = R"SH(#!/bin/bash
# A fake gh: logs its arguments and gh's environment, then forwards its
# request to the fake GitHub.
{
  printf 'call'
  for a in "$@"; do printf '\037%s' "$a"; done
  printf '\036env'
  env | grep -E '^(GH_[A-Z_]*|CLICOLOR_FORCE|NO_COLOR|FAKE_GH_PROBE)=' | sort | while IFS= read -r e; do printf '\037%s' "$e"; done
  printf '\036\n'
} >>"${FAKE_GH_LOG:-/dev/null}"
case "$FAKE_GH_MODE" in
  hang) exec sleep 600 ;;
  big) head -c 9437184 /dev/zero; exit 0 ;;
esac
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
printf '%s\0' "$@" | curl -sS --cacert "$FAKE_GH_CA" -D "$tmp/h" -o "$tmp/o" --data-binary @- "$FAKE_GH_URL/gh" || exit 2
cat "$tmp/o"
code=$(tr -d '\r' <"$tmp/h" | sed -n 's/^[Xx]-[Ff]ake-[Gg]h-[Ee]xit: *//p')
tr -d '\r' <"$tmp/h" | sed -n 's/^[Xx]-[Ff]ake-[Gg]h-[Ss]tderr: *//p' | grep . >&2
exit "${code:-0}"
)SH";

}  // namespace

struct FakeGitHub::Impl {
  SSL_CTX* ssl_ctx = nullptr;
  int listen_fd = -1;
  // Serve polls the read end, wake[0]; the destructor of FakeGitHub writes to wake[1].
  int wake[2] = {-1, -1};
  std::vector<std::unique_ptr<Conn>> conns;
  ~Impl() {
    // Runs after the server thread has been joined, so nothing still uses these descriptors.
    // Connections go first, while their TLS context is still held here.
    conns.clear();
    if (listen_fd >= 0) close(listen_fd);
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
  }
};

// Lowers only the name asked for, as Complete has already lowered the stored ones. The first of
// several equal headers wins. An absent header and an empty one both give "", and HasHeader tells
// them apart.
std::string FakeRequest::Header(std::string_view name) const {
  std::string lower = strfmt::Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == lower) return v;
  }
  return "";
}

bool FakeRequest::HasHeader(std::string_view name) const {
  std::string lower = strfmt::Lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) { return kv.first == lower; });
}

FakeGitHub::FakeGitHub(const std::string& dir, Handler handler) : impl_(std::make_unique<Impl>()), handler_(std::move(handler)) {
  // The client's side takes the daemon's policy: curl leaves signals alone,
  // so a TLS write to a peer that hung up raises SIGPIPE in the caller.
  sig::IgnoreSigpipe();
  Openssl(dir,
          "set -e\n"
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
          " -days 2 -subj '/CN=Corvane Test CA' 2>/dev/null\n"
          "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
          " -subj '/CN=127.0.0.1' 2>/dev/null\n"
          "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > server.ext\n"
          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
          " -extfile server.ext 2>/dev/null\n");
  ca_file_ = dir + "/ca.pem";

  impl_->ssl_ctx = SSL_CTX_new(TLS_server_method());
  if (impl_->ssl_ctx == nullptr || SSL_CTX_use_certificate_chain_file(impl_->ssl_ctx, (dir + "/server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ssl_ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    Fatal("load the server certificate");
  }
  impl_->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and several fakes can run side by side;
  // getsockname then reads the choice back for url().
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (impl_->listen_fd < 0 || bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl_->listen_fd, 64) != 0 ||
      getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Fatal("listen");
  }
  port_ = ntohs(addr.sin_port);
  if (pipe2(impl_->wake, O_CLOEXEC) != 0) Fatal("pipe");
  // Comes last because Serve uses the TLS context, the listener and the pipe without a lock.
  thread_ = std::thread([this] { Serve(); });
}

FakeGitHub::~FakeGitHub() {
  char c = 'x';
  // Serve may be blocked in poll without a timeout, and this byte wakes it. A request in progress
  // is finished first, so a handler that never returns would block the join.
  if (write(impl_->wake[1], &c, 1) != 1) Fatal("wake");
  thread_.join();
}

std::string FakeGitHub::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Takes effect with the next request that Serve looks up; a call already running continues on its
// own copy of the old handler.
void FakeGitHub::SetHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// Returns a copy, since the server thread may append as soon as the lock is released.
std::vector<FakeRequest> FakeGitHub::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Leaves the git log and the connection count as they are.
void FakeGitHub::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// An empty root sends git requests to the handler again.
void FakeGitHub::ServeRepositories(std::string root) {
  std::lock_guard lock(mu_);
  git_root_ = std::move(root);
}

std::vector<FakeRequest> FakeGitHub::GitRequests() const {
  std::lock_guard lock(mu_);
  return git_requests_;
}

// Counts connections whose TLS handshake succeeded, so a client that rejects the certificate
// during the handshake does not raise it.
int FakeGitHub::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void FakeGitHub::Serve() {
  // A client that stops reading makes a write fail with EPIPE instead of
  // killing the process.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

  while (true) {
    // Rebuilt on each round: entry i from 2 on belongs to conns[i - 2]. A connection accepted in
    // this round is appended behind those and gets its turn in the next one.
    std::vector<pollfd> fds = {{impl_->wake[0], POLLIN, 0}, {impl_->listen_fd, POLLIN, 0}};
    for (const auto& c : impl_->conns) fds.push_back({c->fd, POLLIN, 0});
    // Bytes that OpenSSL has already decrypted no longer show up in poll, so with some pending the
    // timeout is 0; waiting could otherwise last forever.
    bool pending = std::any_of(impl_->conns.begin(), impl_->conns.end(),
                               [](const auto& c) { return SSL_pending(c->ssl) > 0; });
    if (poll(fds.data(), fds.size(), pending ? 0 : -1) < 0 && errno != EINTR) Fatal("poll");
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) {
      int fd = accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // One thread serves all connections with blocking calls. The 5 s limit on each receive and
        // send keeps a silent client from stalling the others for good.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_unique<Conn>();
        conn->fd = fd;
        conn->ssl = SSL_new(impl_->ssl_ctx);
        SSL_set_fd(conn->ssl, fd);
        if (SSL_accept(conn->ssl) == 1) {
          std::lock_guard lock(mu_);
          connections_++;
          impl_->conns.push_back(std::move(conn));
        }
        ERR_clear_error();
      }
    }
    for (size_t i = 2; i < fds.size(); i++) {
      Conn& c = *impl_->conns[i - 2];
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && SSL_pending(c.ssl) == 0) continue;
      bool alive = true;
      FakeRequest req;
      size_t used = 0;
      // Stays with this connection until a whole request is there. A closed connection, a timeout
      // and a TLS error all end it the same way, with n <= 0.
      do {
        char chunk[65536];
        int n = SSL_read(c.ssl, chunk, sizeof chunk);
        if (n <= 0) {
          alive = false;
          break;
        }
        c.buf.append(chunk, static_cast<size_t>(n));
      } while ((used = Complete(c.buf, &req)) == 0);
      ERR_clear_error();
      if (!alive) {
        // Marks the TLS session as finished so that SSL_shutdown in ~Conn does not try to write to
        // the closed descriptor.
        SSL_set_shutdown(c.ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        // Closes first, then stores -1, which prevents a second close in ~Conn and marks the entry
        // for erase_if below.
        c.fd = (close(c.fd), -1);
        continue;
      }
      c.buf.erase(0, used);
      // Must be noted before FromGhArgs replaces the target.
      bool via_gh = req.target == "/gh";
      if (via_gh) FromGhArgs(&req);
      // Copied out under the lock and called without it, so a handler may itself call SetHandler
      // or Requests; mu_ is not recursive and would deadlock.
      Handler handler;
      std::string git_root;
      {
        std::lock_guard lock(mu_);
        if (!via_gh && !git_root_.empty() && IsGitTarget(req.target)) {
          git_root = git_root_;
          git_requests_.push_back(req);
        } else {
          requests_.push_back(req);
          handler = handler_;
        }
      }
      FakeReply reply = !git_root.empty() ? ServeGit(git_root, req)
                        : handler         ? handler(req)
                                          : FakeReply{404, {}, "{}"};
      if (via_gh) reply = AsGhReply(req, std::move(reply));
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      // The length tells the client where the reply ends, which lets the connection stay open for
      // the next request.
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      out += reply.body;
      size_t off = 0;
      while (off < out.size()) {
        // SSL_write takes an int, so a large reply goes out in pieces of at most 1 MiB.
        int n = SSL_write(c.ssl, out.data() + off, static_cast<int>(std::min<size_t>(out.size() - off, 1 << 20)));
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ERR_clear_error();
      // After a partly sent reply the client could not find the start of the next one, so the
      // connection is dropped.
      if (off < out.size()) {
        SSL_set_shutdown(c.ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        c.fd = (close(c.fd), -1);
      }
    }
    // Waits until the loop is done, because removing an entry earlier would shift the match
    // between fds and conns.
    std::erase_if(impl_->conns, [](const auto& c) { return c->fd < 0; });
  }
}

std::string WriteFakeGh(const std::string& dir) {
  std::string path = dir + "/gh";
  {
    // The inner block closes the file before anyone can run it; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << kFakeGh;
    if (!f) Fatal("write " + path);
  }
  chmod(path.c_str(), 0755);
  return path;
}

// A log that does not exist reads as empty text and gives no calls.
std::vector<GhCall> ReadGhLog(const std::string& log_path) {
  std::ifstream f(log_path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<GhCall> calls;
  auto split = [](std::string_view s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Running to i == s.size() adds the piece after the last separator, so the result has at least
    // one element, and begin() + 1 below is valid.
    for (size_t i = 0; i <= s.size(); i++) {
      if (i == s.size() || s[i] == sep) {
        parts.emplace_back(s.substr(start, i - start));
        start = i + 1;
      }
    }
    return parts;
  };
  std::vector<std::string> fields = split(text, '\036');
  // Two fields make one run. A single record splits into the call, the environment and a final
  // "\n", and i + 1 < 3 stops before that rest. With further runs, the newline sits at the front
  // of the next call and is removed.
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string call = fields[i];
    if (!call.empty() && call.front() == '\n') call.erase(0, 1);
    if (call.rfind("call", 0) != 0) break;
    GhCall c;
    auto args = split(call, '\037');
    c.args.assign(args.begin() + 1, args.end());
    auto env = split(fields[i + 1], '\037');
    if (!env.empty()) c.env.assign(env.begin() + 1, env.end());
    calls.push_back(std::move(c));
  }
  return calls;
}

}  // namespace corvane::github
