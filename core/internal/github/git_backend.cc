/*
 * Recognises repository targets by their path alone, then answers them by turning the request into
 * the CGI variables and input that git http-backend reads, and parsing its output into a reply.
 * The variable list is built from scratch for each call, taking PATH alone from the process.
 * Nothing is kept between calls.
 */
#include "core/internal/github/git_backend.h"

#include <cstdlib>

#include "core/internal/github/cgi_reply.h"
#include "core/internal/proc/child.h"

namespace corvane::github {

bool IsGitTarget(std::string_view target) {
  // The query goes first so that its slashes cannot count: "/repos/octo/tool.git?x=/a/b.git/c"
  // becomes "/repos/octo/tool.git", which has no third slash and is refused.
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with('/')) return false;
  size_t owner_end = path.find('/', 1);
  if (owner_end == std::string_view::npos || owner_end == 1) return false;
  size_t name_end = path.find('/', owner_end + 1);
  if (name_end == std::string_view::npos) return false;
  std::string_view name = path.substr(owner_end + 1, name_end - owner_end - 1);
  // More than 4 characters means something stands before ".git"; the last condition refuses a path
  // that ends at the slash after the name.
  return name.size() > 4 && name.ends_with(".git") && name_end + 1 < path.size();
}

FakeReply ServeGit(const std::string& root, const FakeRequest& req) {
  size_t q = req.target.find('?');
  const char* path = getenv("PATH");
  proc::Command cmd;
  cmd.args = {"git", "http-backend"};
  cmd.env = std::vector<std::string>{
      std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + root,
      "GIT_CONFIG_NOSYSTEM=1",
      "GIT_CONFIG_GLOBAL=/dev/null",
      "GIT_PROJECT_ROOT=" + root,
      "GIT_HTTP_EXPORT_ALL=1",
      "REMOTE_ADDR=127.0.0.1",
      "REQUEST_METHOD=" + req.method,
      "PATH_INFO=" + req.target.substr(0, q),
      "QUERY_STRING=" + (q == std::string::npos ? std::string() : req.target.substr(q + 1)),
      "CONTENT_TYPE=" + req.Header("content-type"),
      "CONTENT_LENGTH=" + std::to_string(req.body.size()),
  };
  if (req.HasHeader("git-protocol")) cmd.env->push_back("GIT_PROTOCOL=" + req.Header("git-protocol"));
  // git may gzip a request body, and http-backend inflates it when this variable says so.
  if (req.HasHeader("content-encoding")) cmd.env->push_back("HTTP_CONTENT_ENCODING=" + req.Header("content-encoding"));
  cmd.input = req.body;
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(30));
  proc::Outcome out = proc::Run(c, cmd);
  if (!out.error.ok()) return FakeReply{500, {}, "git http-backend: " + out.error.message() + ": " + out.err};
  auto reply = ParseCgiReply(out.out);
  if (!reply.ok()) return FakeReply{500, {}, "git http-backend: " + reply.error().message()};
  return *reply;
}

}  // namespace corvane::github
