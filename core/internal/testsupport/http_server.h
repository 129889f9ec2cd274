// HttpServer: a small HTTP/1.1 server on 127.0.0.1 for tests of clients
// that download. One connection at a time, one request per connection.
//
//   testsupport::HttpServer server([](const HttpRequest& r) {
//     return HttpResponse{.Status = 200, .Body = "{}"};
//   });
//   Download(server.URL("/prices.json"));
//
// The handler runs on the server's thread; whatever it shares with the
// test needs its own lock. The server stops with the object.
#ifndef CORVANE_TESTSUPPORT_HTTP_SERVER_H_
#define CORVANE_TESTSUPPORT_HTTP_SERVER_H_

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "core/internal/sys/fd.h"

namespace corvane::testsupport {

struct HttpRequest {
  std::string Method;
  std::string Path;
  std::map<std::string, std::string> Headers;  // names in lower case
};

struct HttpResponse {
  int Status = 200;
  std::map<std::string, std::string> Headers;
  std::string Body;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string URL(const std::string& path) const;
  // Requests served so far.
  int Requests() const { return requests_.load(); }

 private:
  void Serve();

  Handler handler_;
  sys::Fd listener_;
  sys::Fd stop_read_, stop_write_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_HTTP_SERVER_H_
