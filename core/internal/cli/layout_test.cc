// layout get, set and edit against the daemon's layout methods on a real
// socket, in this process.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/internal/cli/layout_tree.h"
#include "core/internal/cli/test_list_services.h"
#include "core/internal/cli/root.h"
#include "core/internal/cli/test_command.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/paths/paths.h"
#include "core/internal/protojson/protojson.h"
#include "core/internal/rpc/server.h"
#include "core/internal/store/test_store.h"
#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::cli {
namespace {

// Uses EXPECT, so bad JSON marks the test as failed and shows the text, yet the caller still gets
// a message to go on with.
v1::PaneLayout Parse(std::string_view json) {
  v1::PaneLayout l;
  EXPECT_TRUE(protojson::Unmarshal(json, &l).ok()) << json;
  return l;
}

// Checks the rendering alone, without daemon or socket. The map gives s3 an empty word and leaves
// s4 out, the two separate ways a tab comes to show "unknown".
TEST(LayoutTree, Text) {
  const std::map<std::string, std::string> statuses{{"s1", "working"}, {"s2", "exited"}, {"s3", ""}};
  struct Case {
    const char* name;
    const char* json;
    std::string want;
  };
  // In the last case zoomedPath [1,0] goes from the root to its second child, the vertical split,
  // and from there to the first child, pane b. The ratio 0.333 is cut to 0.33, the escape
  // character in pane c's id is printed as \x1b, and the tab character in the title as \t.
  const Case cases[] = {
      {"no panes", R"({"schema":1})", "no panes\n"},
      {"one pane", R"({"schema":1,"root":{"pane":{"id":"a","tabs":[{"id":"t1","sessionId":"s1","title":"my \"logs\""},)"
                   R"({"id":"t2","sessionId":"s2"}],"selectedTab":"t2"}},"focusedPane":"a"})",
       "pane a focused\n"
       "  - t1  s1  working  \"my \\\"logs\\\"\"\n"
       "  * t2  s2  exited\n"},
      {"splits and zoom",
       R"({"schema":1,"root":{"split":{"direction":"SPLIT_DIRECTION_HORIZONTAL","ratio":0.333,"first":{"pane":{"id":"a",)"
       R"("tabs":[{"id":"t1","sessionId":"s1"}],"selectedTab":"t1"}},"second":{"split":{"direction":)"
       R"("SPLIT_DIRECTION_VERTICAL","ratio":0.5,"first":{"pane":{"id":"b","tabs":[{"id":"t3","sessionId":"s3"}],)"
       R"("selectedTab":"t3"}},"second":{"pane":{"id":"c\u001b","tabs":[{"id":"t4","sessionId":"s4","title":"a\tb"}],)"
       R"("selectedTab":"t4"}}}}}},"zoomedPath":[1,0],"focusedPane":"b"})",
       "split horizontal 0.33\n"
       "  pane a\n"
       "    * t1  s1  working\n"
       "  split vertical 0.50\n"
       "    pane b focused zoomed\n"
       "      * t3  s3  unknown\n"
       "    pane c\\x1b\n"
       "      * t4  s4  unknown  \"a\\tb\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LayoutTree(Parse(c.json), statuses), c.want) << c.name;
}

// Runs the real command line against services served from this process over a Unix socket in a
// temporary home. Each test starts with project p1, workspace w1, sessions s1 and s2, and the
// layout kTwoPanes.
class LayoutCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment comes first because the socket path is taken from paths::Default() below,
    // and the commands under test have to arrive at the same one. ORVIK_WORKSPACE is cleared so
    // that a value from the developer's shell cannot reach them.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("ORVIK_CHANNEL", "dev", 1);
    unsetenv("ORVIK_WORKSPACE");
    auto p = paths::Default();
    ASSERT_TRUE(p.ok()) << p.error();
    // An errs::Error converts to true when it holds a failure, so ASSERT_FALSE here and at Start
    // asserts success.
    ASSERT_FALSE(p->Ensure());
    auto l = unixsock::Listen(p->DaemonSocket());
    ASSERT_TRUE(l.ok()) << l.error();
    server_.RegisterService(&system_);
    server_.RegisterService(&projects_);
    server_.RegisterService(&workspaces_);
    server_.RegisterService(&sessions_);
    ASSERT_FALSE(server_.Start(unixsock::PeerListener(std::move(*l), log::Logger())));

    store::Store& st = t_.store();
    const ctx::Context c = ctx::Background();
    // The order follows the references: the workspace names p1, the sessions name w1, and the
    // layout names both sessions. The server is already running, but no request comes before a
    // test calls Run.
    ASSERT_TRUE(st.Projects().CreateProject(c, store::testing::NewProject("p1", "demo", "/src/demo")).ok());
    ASSERT_TRUE(st.Workspaces().CreateWorkspace(c, store::testing::NewWorkspace("w1", "p1")).ok());
    ASSERT_TRUE(st.Sessions().CreateSession(c, store::testing::NewSession("s1", "w1", "shell")).ok());
    ASSERT_TRUE(st.Sessions().CreateSession(c, store::testing::NewSession("s2", "w1", "shell", 2000)).ok());
    ASSERT_TRUE(st.Layouts().SetLayout(c, "w1", kTwoPanes).ok());
  }

  void TearDown() override { server_.Stop(std::chrono::seconds(0)); }

  // Standard input is played by a file that is rewritten for each run. With the default empty
  // input the command meets end of input at its first read, so it cannot block waiting for a
  // terminal.
  Ran Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::string in_path = (home_ / "stdin");
    testsupport::WriteFile(in_path, input);
    sys::Fd in(open(in_path.c_str(), O_RDONLY | O_CLOEXEC));
    return RunCommand(args, in.get());
  }

  // Pane a on the left has the focus, which is what lets the edit test move it right to pane b.
  static constexpr char kTwoPanes[] =
      R"({"schema":1,"root":{"split":{"direction":"SPLIT_DIRECTION_HORIZONTAL","ratio":0.5,"first":{"pane":)"
      R"({"id":"a","tabs":[{"id":"t1","sessionId":"s1"}],"selectedTab":"t1"}},"second":{"pane":{"id":"b",)"
      R"("tabs":[{"id":"t2","sessionId":"s2","title":"logs"}],"selectedTab":"t2"}}}},"focusedPane":"a"})";

  // The order of these members matters. The services are built from t_, so it must precede them,
  // and destruction runs backwards: the server goes first, then the services it was given, then
  // the store they use.
  testsupport::TempDir home_;
  daemon::TestServer t_;
  daemon::SystemService system_{t_.s};
  testing::Projects projects_{t_.store()};
  testing::Workspaces workspaces_{t_.s, t_.store()};
  testing::Sessions sessions_{t_.store()};
  rpc::Server server_{log::Logger()};
};

TEST_F(LayoutCommandTest, GetPrintsTheTreeOrTheJSON) {
  const std::string tree =
      "split horizontal 0.50\n"
      "  pane a focused\n"
      "    * t1  s1  starting\n"
      "  pane b\n"
      "    * t2  s2  starting  \"logs\"\n";
  // The workspace id and the project/name form must lead to the same workspace and print the same
  // tree.
  for (const std::string ref : {"w1", "demo/w1-name"}) {
    Ran got = Run({"layout", "get", ref});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, tree);
  }
  // Checks just the beginning: indented output with the schema first and the tree under "root".
  Ran json = Run({"layout", "get", "w1", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"schema\": 1,\n  \"root\": {")) << json.out;

  // Fails while the reference is being resolved, so no layout is requested.
  Ran missing = Run({"layout", "get", "demo/nope"});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("no workspace \"nope\" in project \"demo\""), std::string::npos) << missing.err;
}

TEST_F(LayoutCommandTest, ReadOnlyLayoutSaysSo) {
  ASSERT_TRUE(t_.store().Workspaces().CreateWorkspace(ctx::Background(), store::testing::NewWorkspace("w2", "p1", 3000)).ok());
  // Written straight into the store, not through layout set, whose parser refuses members it does
  // not know. The command still succeeds: the layout has no root the client can show, so "no
  // panes" follows the notice.
  ASSERT_TRUE(t_.store().Layouts().SetLayout(ctx::Background(), "w2", R"({"schema":4,"grid":[]})").ok());
  Ran got = Run({"layout", "get", "w2"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "read-only: written by a newer Corvane (schema 4)\nno panes\n");
}

TEST_F(LayoutCommandTest, EditPrintsTheResult) {
  Ran got = Run({"layout", "edit", "w1", R"({"focusDirection":{"direction":"DIRECTION_RIGHT"}})"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out,
            "split horizontal 0.50\n"
            "  pane a\n"
            "    * t1  s1  starting\n"
            "  pane b focused\n"
            "    * t2  s2  starting  \"logs\"\n");

  // Builds on the edit before it. The zoom lands on pane b because the focus was moved there,
  // which also shows that the first edit was kept by the daemon.
  Ran zoom = Run({"layout", "edit", "w1", R"({"toggleZoom":{}})"});
  ASSERT_EQ(zoom.status, 0) << zoom.err;
  EXPECT_NE(zoom.out.find("pane b focused zoomed\n"), std::string::npos) << zoom.out;

  struct Case {
    const char* edit;
    const char* want;
  };
  // The first edit parses and is refused by the daemon, which knows the tabs. The other two fail
  // in the client's parser; the one with "bogus" shows that an unknown member spoils an otherwise
  // valid edit.
  const Case refused[] = {
      {R"({"closeTab":{"tabId":"t9"}})", "layout: invalid: tab \"t9\" is not in the layout"},
      {R"({"toggleZoom":{},"bogus":1})", "edit is not a layout edit: "},
      {R"(not json)", "edit is not a layout edit: "},
  };
  for (const Case& c : refused) {
    Ran r = Run({"layout", "edit", "w1", c.edit});
    EXPECT_NE(r.status, 0) << c.edit;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.edit << ": " << r.err;
  }
}

TEST_F(LayoutCommandTest, SetReadsAFileOrStdin) {
  const std::string one = R"({"schema":1,"root":{"pane":{"id":"x","tabs":[{"id":"t9","sessionId":"s2"}],)"
                          R"("selectedTab":"t9"}},"focusedPane":"x"})";
  testsupport::WriteFile((home_ / "one.json"), one);
  Ran file = Run({"layout", "set", "w1", (home_ / "one.json")});
  ASSERT_EQ(file.status, 0) << file.err;
  // Session s1 has no tab in the new layout, so only s2 appears.
  EXPECT_EQ(file.out, "pane x focused\n  * t9  s2  starting\n");
  // Compares text, not meaning: the stored JSON has to equal the input byte for byte, so the
  // literal above must keep its compact form and member order.
  EXPECT_EQ(*t_.store().Layouts().Layout(ctx::Background(), "w1"), one);

  // Puts the two panes back, so that the next run, which has no file argument, has a real change
  // to make. That run leaves the layout at one again, the state the final check expects.
  Ran in = Run({"layout", "set", "w1", "-", "--json"}, kTwoPanes);
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.out.find("\"focusedPane\": \"a\""), std::string::npos) << in.out;
  Ran implicit = Run({"layout", "set", "w1"}, one);
  ASSERT_EQ(implicit.status, 0) << implicit.err;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* want;
  };
  // The first three are refused by the client, the last two by the daemon after the JSON has
  // parsed. The oversized input is 1048577 spaces, one byte over the limit; it is not valid JSON
  // either, so the expected message also proves that size is checked before parsing.
  const Case refused[] = {
      {"missing file", {"layout", "set", "w1", (home_ / "nope.json")}, "", "read layout: open "},
      {"too large", {"layout", "set", "w1"}, std::string((1 << 20) + 1, ' '), "layout is larger than 1 MiB"},
      {"unknown member", {"layout", "set", "w1"}, R"({"schema":1,"extra":true})", "layout is not a pane layout: "},
      {"invalid", {"layout", "set", "w1"}, R"({"schema":1,"focusedPane":"q"})",
       "layout: invalid: focused pane \"q\" in a layout without panes"},
      {"foreign session", {"layout", "set", "w1"},
       R"({"schema":1,"root":{"pane":{"id":"x","tabs":[{"id":"t","sessionId":"zz"}],"selectedTab":"t"}},"focusedPane":"x"})",
       "layout: invalid: session \"zz\" is not in this workspace"},
  };
  for (const Case& c : refused) {
    Ran r = Run(c.args, c.input);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.name << ": " << r.err;
  }
  // None of the refused calls may have changed the stored layout.
  EXPECT_EQ(*t_.store().Layouts().Layout(ctx::Background(), "w1"), one);
}

}  // namespace
}  // namespace corvane::cli
