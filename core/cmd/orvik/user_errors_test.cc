// Failures the user causes or can mend, through the real daemon and the
// command line: each is told with what failed and what to do, never as
// "internal error", and ends the command with status 1 and nothing on
// standard output, --json or not. (A full disk: settings_test.cc.)
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/git_repo.h"
#include "corvane/v1/project.grpc.pb.h"
#include "test_home.h"

namespace {

using orvik_test::Home;
using orvik_test::kWorkspace;
using orvik_test::Ran;
namespace fs = std::filesystem;
namespace testsupport = corvane::testsupport;
namespace v1 = corvane::v1;

// Runs args with and without --json: both must fail alike, with err as the
// one line on standard error.
void ExpectFailure(const Home& home, std::vector<std::string> args, const std::string& err) {
  // The plain run comes first because --json, once appended, stays in args. args is a copy, so the
  // caller's list is unchanged.
  for (bool json : {false, true}) {
    if (json) args.push_back("--json");
    Ran r = home.Orvik(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << (json ? " --json" : "");
    EXPECT_EQ(r.out, "") << args[0] << (json ? " --json" : "");
    // Compared whole, not searched: an extra line, a missing prefix or a second newline fails the
    // test.
    EXPECT_EQ(r.err, "orvik: " + err + "\n") << args[0] << (json ? " --json" : "");
  }
}

// Gives a client for the daemon's own socket, for checks on the status itself, which the command
// line shows only as text.
std::unique_ptr<v1::ProjectService::Stub> ProjectStub(const Home& home) {
  grpc::ChannelArguments args;
  // Keeps the connection out of gRPC's process-wide pool, so that the channel does not share one
  // with another channel in this process.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return v1::ProjectService::NewStub(
      grpc::CreateCustomChannel("unix://" + home.Socket().string(), grpc::InsecureChannelCredentials(), args));
}

TEST(UserErrors, SessionHostThatCannotRun) {
  testsupport::TempDir tmp;
  const std::string plain = tmp.Write("orvik-session", "#!/bin/sh\nexit 0\n");
  // Without any execute bit even the superuser cannot run the file, so this case needs no
  // exception for root.
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
  // Three ways for a program not to run: it is missing, it lacks the execute bit, or it is a
  // folder, which the system also reports as "permission denied".
  const struct {
    std::string bin;
    std::string reason;
  } cases[] = {
      {tmp / "missing/orvik-session", "no such file or directory"},
      {plain, "permission denied"},
      {tmp.path(), "permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bin);
    Home home;
    // The path is a flag of the daemon, so each case needs a daemon, and thus a home, of its own.
    home.StartDaemon({"--session-bin", c.bin, "--idle-timeout", "0"});
    ASSERT_NO_FATAL_FAILURE(home.AddProject());
    ExpectFailure(home, {"run", "--ws", kWorkspace, "--", "true"},
                  "session: start failed: no executable " + c.bin + " (" + c.reason +
                      "); reinstall Corvane; orvik-session must sit next to orvik");
    // Shows that the daemon still answers after the failed starts.
    Ran ls = home.Orvik({"ls", "-a"});
    EXPECT_EQ(ls.exit_code, 0) << ls.err;
    EXPECT_EQ(testsupport::ReadFile(home.Log()).find("call failed"), std::string::npos);
  }
}

TEST(UserErrors, GitNotOnTheDaemonsPath) {
  Home home;
  const std::string bin = home.dir / "bin-without-git";
  fs::create_directories(bin);
  // Command puts extra_env ahead of Env(), so this PATH comes before the inherited one. The folder
  // exists but is empty, so git cannot be found in it.
  home.StartDaemon({"--idle-timeout", "0"}, {"PATH=" + bin});
  // Runs in the test's process with the test's own PATH, so git is still found here; only the
  // daemon lacks it.
  const std::string repo = testsupport::InitRepo((home.dir / "repo").string());
  const std::string text = "find repository root: git rev-parse: cannot run git: no such file or directory; "
                           "install git, or put it on orvikd's PATH (" + bin + ")";
  ExpectFailure(home, {"project", "add", repo}, text);

  // The same request without the command line in between, to see the status code: a failed
  // precondition, which the user can mend, with the same text the command prints.
  grpc::ClientContext c;
  v1::AddProjectRequest req;
  req.set_path(repo);
  v1::AddProjectResponse resp;
  grpc::Status status = ProjectStub(home)->AddProject(&c, req, &resp);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.error_message(), text);
  EXPECT_EQ(testsupport::ReadFile(home.Log()).find("call failed"), std::string::npos);
}

TEST(UserErrors, WorktreeRootTheDaemonCannotMake) {
  testsupport::TempDir tmp;
  const std::string file = tmp.Write("file", "a file, not a folder\n");
  const std::string locked = tmp / "locked";
  fs::create_directories(locked);
  // Leaves the owner read and search permission but no write permission, so that making a folder
  // inside fails.
  ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
  const struct {
    std::string root;
    std::string err;
    bool root_passes;  // the superuser may write anywhere
  } cases[] = {
      {file + "/trees", "mkdir " + file + ": not a directory; a part of that path is a file, not a folder", false},
      {locked + "/trees", "mkdir " + locked + "/trees: permission denied; check the permissions of that path", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    // Only the permission case is skipped for root. A file in place of a folder stops the
    // superuser too, so that case runs for everyone.
    if (c.root_passes && geteuid() == 0) {
      std::cout << "skipped " << c.root << ": the superuser passes every permission check\n";
      continue;
    }
    Home home;
    // Written before the daemon starts, so that it is there when the daemon first reads its
    // configuration.
    home.Config("worktree_root = \"" + c.root + "\"\n");
    home.StartDaemon({"--idle-timeout", "0"});
    // AddProject's own ASSERT only leaves AddProject; this wrapper ends the test as well, since ws
    // new needs the project.
    ASSERT_NO_FATAL_FAILURE(home.AddProject());
    ExpectFailure(home, {"ws", "new", "fox", "--project", "repo"}, "create worktree root: " + c.err);
  }
}

}  // namespace
