// forge ls, set and rm against the daemon's real forge service on a real
// socket, in this process; and the refusals of set, which come before any
// connection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/internal/cli/root.h"
#include "core/internal/cli/test_command.h"
#include "core/internal/daemon/forge_service.h"
#include "core/internal/daemon/sign_ins.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/forgehosts/hosts.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::cli {
namespace {

// Points home and both XDG folders into the given one. setenv acts on the whole process and
// nothing here restores it, so each test calls this for its own folder before any path is worked
// out.
void UseHome(const testsupport::TempDir& home) {
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("ORVIK_CHANNEL", "dev", 1);
}

// Runs the services behind a real server in this process. SetUp fixes the environment first,
// because the paths are worked out after it, then loads the hosts, fills in the shared server
// state and only then listens and starts.
class ForgeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHome(home_);
    auto p = paths::Default();
    ASSERT_TRUE(p.ok()) << p.error();
    // An errs::Error tests true when it holds a failure, so ASSERT_FALSE asks for success here.
    ASSERT_FALSE(p->Ensure());
    ASSERT_FALSE(hosts_.Load(ctx::Background()));
    t_.s.forge_hosts = &hosts_;
    t_.s.sign_ins = &sign_ins_;
    auto l = unixsock::Listen(p->DaemonSocket());
    ASSERT_TRUE(l.ok()) << l.error();
    server_.RegisterService(&system_);
    server_.RegisterService(&forge_);
    ASSERT_FALSE(server_.Start(unixsock::PeerListener(std::move(*l), log::Logger())));
  }

  void TearDown() override { server_.Stop(std::chrono::seconds(0)); }

  // Members are destroyed in reverse order: the server goes first, then the services, then the
  // hosts and the store they point to. Keep a new member below whatever it uses.
  testsupport::TempDir home_;
  daemon::TestServer t_;
  // The search path names no real folder, so a gh installed on the machine is not found through it
  // and cannot change the results.
  forgehosts::Hosts hosts_{forgehosts::Config{
      .Context = ctx::Background(),
      .Store = &t_.store(),
      .Bus = &t_.bus(),
      .Env = [] { return shellenv::Env{"PATH=/nonexistent"}; },
  }};
  daemon::SignIns sign_ins_{daemon::SignInConfig{.Hosts = &hosts_}};
  daemon::SystemService system_{t_.s};
  daemon::ForgeService forge_{t_.s};
  rpc::Server server_{log::Logger()};
};

TEST_F(ForgeCommandTest, ListsThePublicPlaceholderWithNoConfiguration) {
  Ran r = RunCommand({"forge", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  // github.com is listed although nothing was set, with an empty method column.
  EXPECT_EQ(r.out,
            "HOST        KIND    METHOD  STATE       DETAIL\n"
            "github.com  github          not set up  \n");
}

TEST_F(ForgeCommandTest, SetsListsAndRemovesAHost) {
  Ran r = RunCommand({"forge", "set", "Forge.Example", "--method", "op", "--owner", "a", "--ref", "op://v/a/t",
                    "--owner", "b", "--ref", "op://v/b/t"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The host comes back in lower case. The state word is empty here, so the line ends after the
  // colon and space.
  EXPECT_EQ(r.out, "forge.example: \n");
  std::vector<v1::ForgeHost> list = hosts_.List();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[0].credentials_size(), 2);
  EXPECT_EQ(list[0].credentials(0).owner(), "a");
  EXPECT_EQ(list[0].credentials(1).op_ref(), "op://v/b/t");

  // SetRequest lets this pair through, so the refusal comes from the daemon's side.
  r = RunCommand({"forge", "set", "gl.example", "--kind", "gitlab", "--method", "gh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orvik: invalid forge configuration: the gh method works with GitHub only\n");

  r = RunCommand({"--json", "forge", "set", "gh.example", "--method", "gh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"method\": \"FORGE_METHOD_GH\""), std::string::npos) << r.out;

  r = RunCommand({"forge", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Set with op, listed as tokens.
  EXPECT_NE(r.out.find("forge.example  github  tokens"), std::string::npos) << r.out;

  r = RunCommand({"forge", "rm", "forge.example"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed forge.example\n");
  // Removing is not idempotent: the second time the host is gone and the command fails.
  r = RunCommand({"forge", "rm", "forge.example"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("store: not found"), std::string::npos) << r.err;
}

// No daemon listens here: each refusal must come before any connection.
TEST(ForgeSetCommand, RefusesBeforeConnecting) {
  testsupport::TempDir home;
  UseHome(home);
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  } cases[] = {
      {{"--kind", "GitHub", "--method", "gh"}, "--kind github|gitlab"},
      {{"--method", "op", "--owner", "a"}, "--owner and --ref come in pairs: give the same number of each"},
      {{}, "--method gh|op is required"},
      {{"--method", "gh", "--owner", "a", "--ref", "op://v/i/f"}, "--owner and --ref are only with --method op"},
      {{"--method", "op"}, "--method op needs at least one --owner and --ref pair"},
      {{"--method", "tokens"}, "Use Corvane's Settings → Accounts for tokens and GitHub sign-in"},
      {{"--method", "app"}, "Use Corvane's Settings → Accounts for tokens and GitHub sign-in"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"forge", "set", "github.com"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Ran r = RunCommand(args);
    EXPECT_EQ(r.status, 1);
    // The whole line is compared, so an error from a connection attempt would not pass.
    EXPECT_EQ(r.err, "orvik: " + c.want + "\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace corvane::cli
