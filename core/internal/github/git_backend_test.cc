// The fake GitHub serving bare repositories through git http-backend, to a
// real git over HTTPS that trusts the test CA.
#include "core/internal/github/git_backend.h"

#include <gtest/gtest.h>

#include "core/internal/github/fake_github.h"
#include "core/internal/proc/child.h"
#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::github {
namespace {

using testsupport::Git;

// The refused cases each break one condition: nothing after the name, no name before ".git", an
// empty owner, no ".git" suffix, too few slashes, slashes that stand in the query, or no leading
// slash.
TEST(GitBackendTest, Targets) {
  struct Case {
    std::string target;
    bool git;
  } cases[] = {
      {"/octo/tool.git/info/refs?service=git-upload-pack", true},
      {"/octo/tool.git/git-upload-pack", true},
      {"/octo/tool.git/", false},
      {"/octo/tool.git", false},
      {"/octo/.git/info/refs", false},
      {"//tool.git/info/refs", false},
      {"/octo/tool/info/refs", false},
      {"/graphql", false},
      {"/repos/octo/tool.git?x=/a/b.git/c", false},
      {"octo/tool.git/info/refs", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGitTarget(c.target), c.git) << c.target;
}

// Each test gets its own seed repository, a bare clone of it at the path the URL will name, and a
// fake server over the directory holding that clone.
class GitBackendFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::InitRepo(dir_ / "seed");
    Git(dir_.path(), {"clone", "-q", "--bare", dir_ / "seed", dir_ / "repos/octo/tool.git"});
    fake_.ServeRepositories(dir_ / "repos");
  }

  // git with the test CA trusted; its outcome.
  proc::Outcome RunGit(const std::string& dir, std::vector<std::string> args) {
    proc::Command cmd;
    cmd.args = {"git", "-c", "http.sslCAInfo=" + fake_.ca_file()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.env = testsupport::GitEnv();
    cmd.dir = dir;
    return testsupport::RunProgram(cmd);
  }

  testsupport::TempDir dir_;
  // Declared after dir_ because its initializer uses dir_.path(); members are destroyed in
  // reverse, so the server goes before its directory.
  FakeGitHub fake_{dir_.path(), [](const FakeRequest&) { return FakeReply{200, {}, "{}"}; }};
};

TEST_F(GitBackendFetchTest, ClonesAndFetchesPullHeads) {
  const std::string url = fake_.url() + "/octo/tool.git";
  // Committed after SetUp made the bare clone, so the served repository learns of this commit
  // through the push to refs/pull/3/head alone.
  Git(dir_ / "seed", {"commit", "-q", "--allow-empty", "-m", "pr"});
  const std::string head = Git(dir_ / "seed", {"rev-parse", "HEAD"});
  Git(dir_ / "seed", {"push", "-q", dir_ / "repos/octo/tool.git", "HEAD:refs/pull/3/head"});

  // Wire protocols 2 and 0 start the conversation differently, so both run, each into a clone
  // directory of its own.
  for (const char* protocol : {"2", "0"}) {
    SCOPED_TRACE(protocol);
    const std::string clone = dir_ / (std::string("clone-v") + protocol);
    proc::Outcome cloned = RunGit(dir_.path(), {"-c", std::string("protocol.version=") + protocol, "clone", "-q",
                                                url, clone});
    ASSERT_TRUE(cloned.error.ok()) << cloned.error << ": " << cloned.err;
    // A plain clone takes branches and tags, not refs/pull, so the pull head has to be asked for
    // by an explicit refspec.
    proc::Outcome fetched = RunGit(clone, {"-c", std::string("protocol.version=") + protocol, "fetch", "-q",
                                           "origin", "refs/pull/3/head:refs/remotes/origin/pr-3"});
    ASSERT_TRUE(fetched.error.ok()) << fetched.error << ": " << fetched.err;
    EXPECT_EQ(Git(clone, {"rev-parse", "origin/pr-3"}), head);
  }
  // Must hold before element 0 is read. That element is the first clone's ref discovery.
  ASSERT_FALSE(fake_.GitRequests().empty());
  EXPECT_EQ(fake_.GitRequests()[0].target, "/octo/tool.git/info/refs?service=git-upload-pack");
  EXPECT_TRUE(fake_.Requests().empty());  // the handler saw none

  // The path has the form of a repository target but names no repository on disk; git has to fail
  // with a message of its own rather than hang or make an empty clone.
  proc::Outcome missing = RunGit(dir_.path(), {"clone", "-q", fake_.url() + "/octo/none.git", dir_ / "none"});
  EXPECT_FALSE(missing.error.ok());
  EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace corvane::github
