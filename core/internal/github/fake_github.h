// FakeGitHub: a stand-in for GitHub in tests and benchmarks. It listens on
// 127.0.0.1 with HTTPS, its certificate signed by a test CA made at start
// with the openssl program, answers each request with the scenario's
// handler and logs every request (method, target, headers, body). With it,
// a fake `gh` program (WriteFakeGh) that logs its arguments and gh's
// environment and forwards its request to the fake, as gh would to GitHub.
//
//   FakeGitHub gh(dir.path(), [](const FakeRequest& r) {
//     return FakeReply{200, {}, R"({"data":{"viewer":{"login":"octo"}}})"};
//   });
//   HttpClient http({.ca_file = gh.ca_file()});
//   ... base_url = gh.url() ...
//   EXPECT_EQ(gh.Requests()[0].Header("authorization"), "Bearer t0ken");
//
// With ServeRepositories, it also serves bare repositories over smart HTTP
// as GitHub does, at "<url>/<owner>/<name>.git" (see git_backend.h); a git
// that trusts ca_file() (http.sslCAInfo) fetches from it.
//
// One thread serves every connection in turn, keeping connections open
// between requests (HTTP/1.1). The handler runs on that thread; replies
// may be large (a write the client no longer reads just fails). Not for
// production use.
#ifndef CORVANE_GITHUB_FAKE_GITHUB_H_
#define CORVANE_GITHUB_FAKE_GITHUB_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::github {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // Set for a request that came through the fake gh: its arguments after
  // the program name. method, target and body are then those of the HTTPS
  // request gh would send ("POST /graphql" with {"query", "variables"}, or
  // "GET /<path>").
  std::vector<std::string> gh_args;

  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// For the fake gh, a reply becomes: the body on standard output; exit 0
// for a 2xx without GraphQL errors, else 1 with "gh: <reason> (HTTP
// <status>)" on standard error. These reply headers override both.
inline constexpr char kGhExitHeader[] = "X-Fake-Gh-Exit";
inline constexpr char kGhStderrHeader[] = "X-Fake-Gh-Stderr";

class FakeGitHub {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  // Makes the CA and the server's certificate in dir and starts serving;
  // aborts the process with a message when it cannot.
  FakeGitHub(const std::string& dir, Handler handler);
  ~FakeGitHub();
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;

  // "https://127.0.0.1:<port>".
  std::string url() const;
  int port() const { return port_; }
  // The test CA's certificate (PEM), for HttpClient or SSL_CERT_FILE.
  const std::string& ca_file() const { return ca_file_; }

  void SetHandler(Handler handler);
  // Serves the bare repositories under root ("<root>/<owner>/<name>.git")
  // through git http-backend, in place of the handler, from now on.
  void ServeRepositories(std::string root);
  // Every request so far, in order, but those served from a repository.
  std::vector<FakeRequest> Requests() const;
  void ClearRequests();
  // Connections accepted so far.
  int Connections() const;
  // The requests served from a repository so far, in order.
  std::vector<FakeRequest> GitRequests() const;

 private:
  void Serve();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string ca_file_;
  int port_ = 0;
  mutable std::mutex mu_;
  Handler handler_;                   // guarded by mu_
  std::string git_root_;              // guarded by mu_
  std::vector<FakeRequest> git_requests_;  // guarded by mu_
  std::vector<FakeRequest> requests_;  // guarded by mu_
  int connections_ = 0;                // guarded by mu_
  std::thread thread_;
};

// One run of the fake gh, from its log.
struct GhCall {
  std::vector<std::string> args;  // after the program name
  // Its GH_*, CLICOLOR_FORCE, NO_COLOR and FAKE_GH_PROBE entries, sorted.
  std::vector<std::string> env;
};

// Writes the fake gh to <dir>/gh (mode 0755) and returns its path. It
// reads FAKE_GH_URL (the fake's url()), FAKE_GH_CA (ca_file()), FAKE_GH_LOG
// (appended to on every run) and FAKE_GH_MODE: "hang" sleeps, "big" prints
// 9 MiB; otherwise it forwards to the fake with the curl program.
std::string WriteFakeGh(const std::string& dir);
// The runs logged so far.
std::vector<GhCall> ReadGhLog(const std::string& log_path);

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_FAKE_GITHUB_H_
