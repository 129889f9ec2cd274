// Git repositories made with plain git for tests, with a fixed identity
// and no global or system configuration.
//
//   testsupport::TempDir dir;
//   std::string repo = testsupport::InitRepo(dir / "repo");   // one commit on main
//   testsupport::Git(repo, {"checkout", "-q", "-b", "topic"});
#ifndef CORVANE_TESTSUPPORT_GIT_REPO_H_
#define CORVANE_TESTSUPPORT_GIT_REPO_H_

#include <string>
#include <vector>

namespace corvane::testsupport {

// The environment git runs with here: PATH, HOME=/nonexistent, no global
// or system configuration, author, committer and their dates fixed (Unix
// time 1700000000, 2023-11-14 22:13:20 UTC).
std::vector<std::string> GitEnv();

// Runs git with args in dir and returns its standard output; a failure is
// a test failure.
std::string Git(const std::string& dir, const std::vector<std::string>& args);

// Makes dir (and its parents) a repository on branch main with one commit
// of the file README; returns dir.
std::string InitRepo(const std::string& dir);

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_GIT_REPO_H_
