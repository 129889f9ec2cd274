// Project and workspace references resolved over a real socket against
// list services on a real store.
#include "core/internal/cli/refs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/internal/cli/test_list_services.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

// Runs the resolvers against a server in the same process. SetUp points the environment at a
// temporary home, listens on the daemon socket, connects as a command would and then fills the
// store. The two helpers reduce a result to the record's id or to "error: " and the message, so
// one string comparison covers both outcomes.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before paths::Default and ConnectDaemon, neither of which is handed a folder by the
    // test.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("ORVIK_CHANNEL", "dev", 1);
    // A value inherited from the shell that runs the tests would otherwise answer the cases with
    // an empty reference.
    unsetenv("ORVIK_WORKSPACE");
    auto p = paths::Default();
    ASSERT_TRUE(p.ok()) << p.error();
    ASSERT_FALSE(p->Ensure());
    auto l = unixsock::Listen(p->DaemonSocket());
    ASSERT_TRUE(l.ok()) << l.error();
    // Services are registered before Start, and the server is running before ConnectDaemon is
    // called.
    server_.RegisterService(&system_);
    server_.RegisterService(&projects_);
    server_.RegisterService(&workspaces_);
    ASSERT_FALSE(server_.Start(unixsock::PeerListener(std::move(*l), log::Logger())));
    Invocation inv;
    inv.ctx = ctx::Background();
    auto conn = ConnectDaemon(inv);
    ASSERT_TRUE(conn.ok()) << conn.error();
    conn_ = *conn;

    // demo at <home>/demo with its checkout and a worktree inside it;
    // a second project named like demo's id; two projects named "twin".
    fs::create_directories(home_ / "demo/wt");
    fs::create_directories(home_ / "other");
    // A second way to reach demo, for checking that links are resolved before folders are
    // compared.
    fs::create_symlink(home_ / "demo", home_ / "link");
    const ctx::Context c = ctx::Background();
    store::Store& st = t_.store();
    ASSERT_TRUE(st.Projects().CreateProject(c, store::testing::NewProject("pdemo", "pother", home_ / "demo")).ok());
    ASSERT_TRUE(st.Projects().CreateProject(c, store::testing::NewProject("pother", "other", home_ / "other")).ok());
    // The twins' folders are not created: these projects are looked up by name, which needs
    // nothing on disk.
    ASSERT_TRUE(st.Projects().CreateProject(c, store::testing::NewProject("tw1", "twin", "/src/twin1")).ok());
    ASSERT_TRUE(st.Projects().CreateProject(c, store::testing::NewProject("tw2", "twin", "/src/twin2")).ok());
    store::Workspace checkout = store::testing::NewWorkspace("wcheck", "pdemo");
    checkout.Name = "main";
    checkout.Path = home_ / "demo";
    ASSERT_TRUE(st.Workspaces().CreateWorkspace(c, checkout).ok());
    store::Workspace tree = store::testing::NewWorkspace("wtree", "pdemo", 2000);
    tree.Name = "feat";
    // The worktree lies inside the checkout's folder, so both workspaces contain it and the longer
    // path has to win.
    tree.Path = home_ / "demo/wt";
    ASSERT_TRUE(st.Workspaces().CreateWorkspace(c, tree).ok());
  }

  // Stops the server while the services and the store still exist; gtest calls TearDown before the
  // fixture's members are destroyed.
  void TearDown() override { server_.Stop(std::chrono::seconds(0)); }

  std::string Project(const std::string& ref) {
    auto p = ResolveProject(ctx::Background(), conn_, ref);
    return p.ok() ? p->id() : "error: " + p.error().message();
  }
  std::string Workspace(const std::string& ref, const std::string& dir = "") {
    auto w = ResolveWorkspace(ctx::Background(), conn_, ref, dir);
    return w.ok() ? w->id() : "error: " + w.error().message();
  }

  // The order matters: the services are built from t_, so it comes before them. Members are
  // destroyed in reverse, so the connection and the server go before the services, and the store
  // goes after them.
  testsupport::TempDir home_;
  daemon::TestServer t_;
  daemon::SystemService system_{t_.s};
  testing::Projects projects_{t_.store()};
  testing::Workspaces workspaces_{t_.s, t_.store()};
  rpc::Server server_{log::Logger()};
  Conn conn_;
};

TEST_F(ResolveTest, Projects) {
  EXPECT_EQ(Project("pdemo"), "pdemo");
  // "pother" is demo's name and the other project's id: the id wins.
  EXPECT_EQ(Project("pother"), "pother");
  // No project has this id, so the name decides.
  EXPECT_EQ(Project("other"), "pother");
  EXPECT_EQ(Project(home_ / "demo"), "pdemo");
  // The stored path has no trailing slash; the reference matches because it is cleaned first.
  EXPECT_EQ(Project((home_ / "demo") + "/"), "pdemo");
  EXPECT_EQ(Project("twin"), R"(error: project name "twin" is ambiguous, use an id: tw1, tw2)");
  EXPECT_EQ(Project("nope"), R"(error: no project "nope")");
  // Callers can tell this case by the sentinel, without comparing the text.
  auto missing = ResolveProject(ctx::Background(), conn_, "nope");
  EXPECT_TRUE(errs::Is(missing.error(), ErrNoProject));

  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  const fs::path before = fs::current_path();
  fs::current_path(home_ / "demo");
  EXPECT_EQ(Project("."), "pdemo");
  fs::current_path(before);
}

TEST_F(ResolveTest, Workspaces) {
  EXPECT_EQ(Workspace("wtree"), "wtree");
  EXPECT_EQ(Workspace("pother/feat"), R"(error: no workspace "feat" in project "other")");  // the id wins
  EXPECT_EQ(Workspace("pdemo/main"), "wcheck");
  // "feat" is a workspace's name, but without a slash a reference is compared with ids alone.
  EXPECT_EQ(Workspace("feat"), R"(error: no workspace "feat")");
  // The project was given by its id, yet the message shows its name, "pother".
  EXPECT_EQ(Workspace("pdemo/none"), R"(error: no workspace "none" in project "pother")");
  // The error of the project lookup comes through unchanged, with nothing about the workspace
  // added.
  EXPECT_EQ(Workspace("nope/feat"), R"(error: no project "nope")");

  // From the folder: the innermost workspace, links resolved.
  EXPECT_EQ(Workspace("", home_ / "demo/wt"), "wtree");
  EXPECT_EQ(Workspace("", home_ / "demo"), "wcheck");
  EXPECT_EQ(Workspace("", home_ / "link/wt"), "wtree");
  const std::string outside = home_ / "other";
  EXPECT_EQ(Workspace("", outside), "error: " + outside + " is not inside a workspace, pass a workspace");

  // The variable beats the folder: home/demo/wt alone would give wtree, as above.
  setenv("ORVIK_WORKSPACE", "wcheck", 1);
  EXPECT_EQ(Workspace("", home_ / "demo/wt"), "wcheck");
  unsetenv("ORVIK_WORKSPACE");
}

}  // namespace
}  // namespace corvane::cli
