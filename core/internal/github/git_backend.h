// Repositories served over smart HTTP as GitHub serves them, for the fake
// GitHub: a request for "/<owner>/<name>.git/..." runs git http-backend on
// the bare repository <root>/<owner>/<name>.git and answers with what it
// prints. Every ref is served, refs/pull/<n>/head included. The fake reads
// only request bodies sent with a Content-Length, which git does for
// fetches below http.postBuffer (1 MiB of negotiation); pushes are not
// served.
//
//   if (IsGitTarget(req.target)) return ServeGit(root, req);
#ifndef CORVANE_GITHUB_GIT_BACKEND_H_
#define CORVANE_GITHUB_GIT_BACKEND_H_

#include <string>
#include <string_view>

#include "core/internal/github/fake_github.h"

namespace corvane::github {

// A target (path and query) of the form "/<owner>/<name>.git/<rest>".
bool IsGitTarget(std::string_view target);

// Runs git http-backend for req with root as its project root, for 30 s at
// most. The request's body is its input; its Git-Protocol and
// Content-Encoding headers are passed on. A failed run answers 500 with the
// reason as its body.
FakeReply ServeGit(const std::string& root, const FakeRequest& req);

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_GIT_BACKEND_H_
