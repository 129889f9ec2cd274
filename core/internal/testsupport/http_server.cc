/*
 * Serves HTTP from one thread that accepts a connection, reads up to the blank line after the
 * headers, calls the handler and writes its answer before taking the next. The constructor listens
 * before it starts the thread, so a client may connect as soon as it returns. The destructor
 * closes the write end of a pipe that both poll calls watch, which makes Serve return, then joins;
 * a handler still running is waited for. Request bodies are not passed on.
 */
#include "core/internal/testsupport/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/internal/strfmt/ascii.h"

namespace corvane::testsupport {
namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::abort();
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a client that hung up into an error here; a SIGPIPE would end the test
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = sys::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) Die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (::listen(listener_.get(), 16) != 0) Die("listen");
  socklen_t len = sizeof addr;
  // The port was left at 0 in bind, so the kernel chose a free one; this asks which.
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) Die("getsockname");
  port_ = ntohs(addr.sin_port);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) Die("pipe2");
  stop_read_ = sys::Fd(p[0]);
  stop_write_ = sys::Fd(p[1]);
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  stop_write_.reset();
  thread_.join();
}

std::string HttpServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Closing the write end shows up as a hang-up, which poll reports unasked, so any event counts
    // and not just POLLIN.
    if (fds[1].revents != 0) return;
    sys::Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) continue;
    std::string in;
    char buf[4096];
    size_t end;
    // Searches all that was read so far, since the blank line may be split between two reads.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      pollfd both[2] = {{conn.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      if (::poll(both, 2, -1) < 0) continue;
      if (both[1].revents != 0) return;
      ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    if (end == std::string::npos) continue;
    HttpRequest req;
    std::string_view head(in.data(), end);
    size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 + 1);
    req.Method = std::string(first.substr(0, sp1));
    // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, so the path is the 2 characters from 4 on.
    req.Path = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        // Only the first colon splits: "Host: a:80" gives "host" and "a:80". A repeated name keeps
        // its last value.
        req.Headers[strfmt::Lower(line.substr(0, colon))] = std::string(strfmt::Trim(line.substr(colon + 1), " \t\r"));
      }
    }
    // Counted before the handler runs, so a handler that asks sees its own request included.
    ++requests_;
    HttpResponse resp = handler_(req);
    std::string out = "HTTP/1.1 " + std::to_string(resp.Status) + " X\r\n";
    for (const auto& [k, v] : resp.Headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(resp.Body.size()) + "\r\nConnection: close\r\n\r\n";
    if (WriteAll(conn.get(), out)) WriteAll(conn.get(), resp.Body);
  }
}

}  // namespace corvane::testsupport
