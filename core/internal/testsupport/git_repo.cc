/*
 * Builds repositories by running the git program through RunProgram with the environment from
 * GitEnv. Identity and dates are part of what a commit's hash covers, so fixing them gives the
 * same steps the same hash on every run.
 */
#include "core/internal/testsupport/git_repo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/internal/proc/child.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/run.h"

namespace corvane::testsupport {

std::vector<std::string> GitEnv() {
  return {"PATH=/usr/bin:/bin",
          "HOME=/nonexistent",
          "GIT_CONFIG_GLOBAL=/dev/null",
          "GIT_CONFIG_NOSYSTEM=1",
          "LC_ALL=C",
          "GIT_AUTHOR_NAME=Test",
          "GIT_AUTHOR_EMAIL=test@example.com",
          "GIT_COMMITTER_NAME=Test",
          "GIT_COMMITTER_EMAIL=test@example.com",
          "GIT_AUTHOR_DATE=1700000000 +0000",
          "GIT_COMMITTER_DATE=1700000000 +0000"};
}

std::string Git(const std::string& dir, const std::vector<std::string>& args) {
  proc::Command cmd;
  cmd.args = {"git", "-C", dir};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = GitEnv();
  proc::Outcome r = RunProgram(cmd);
  // The message names the subcommand with args.at(0), so args needs at least one entry. A failure
  // does not stop the caller, which still gets the output.
  EXPECT_EQ(r.exit_code, 0) << "git " << args.at(0) << ": " << r.err;
  return r.out;
}

std::string InitRepo(const std::string& dir) {
  std::filesystem::create_directories(dir);
  Git(dir, {"init", "-q", "-b", "main"});
  WriteFile(dir + "/README", "readme\n");
  Git(dir, {"add", "README"});
  Git(dir, {"commit", "-q", "-m", "first"});
  return dir;
}

}  // namespace corvane::testsupport
