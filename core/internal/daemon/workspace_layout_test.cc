/*
 * Tests the three layout handlers directly, without a gRPC connection, against a test server and
 * its store. Layouts are put in either through the store, to stand for text already saved, or
 * through the service, and the tests then compare the response with the stored text. Errors are
 * turned into statuses first, so the codes and messages checked are those a client would see.
 */
#include "core/internal/daemon/workspace_layout.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <string>

#include "core/internal/daemon/test_server.h"
#include "core/internal/layout/layout.h"
#include "core/internal/protojson/protojson.h"
#include "core/internal/store/test_store.h"

namespace corvane::daemon {
namespace {

using store::testing::NewProject;
using store::testing::NewSession;
using store::testing::NewWorkspace;

// Shows only session s1, and is written exactly as the encoder writes it, so tests can compare
// stored text with it byte for byte.
const char kOnePane[] =
    R"({"schema":1,"root":{"pane":{"id":"p","tabs":[{"id":"t1","sessionId":"s1"}],"selectedTab":"t1"}},)"
    R"("focusedPane":"p"})";

// Each test starts with project p1, workspace w1 and two shell sessions in it. With s2 missing
// from kOnePane, the tests can tell adopted sessions from those left out. The rows are created
// from the top down, as a workspace names its project and a session its workspace.
class WorkspaceLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& st = t_.store();
    ASSERT_TRUE(st.Projects().CreateProject(ctx_, NewProject("p1", "Project", "/src/p1")).ok());
    ASSERT_TRUE(st.Workspaces().CreateWorkspace(ctx_, NewWorkspace("w1", "p1")).ok());
    ASSERT_TRUE(st.Sessions().CreateSession(ctx_, NewSession("s1", "w1", "shell")).ok());
    ASSERT_TRUE(st.Sessions().CreateSession(ctx_, NewSession("s2", "w1", "shell", 2000)).ok());
  }

  // The status a client would get for err.
  grpc::Status Status(const errs::Error& err) { return ToStatus(ctx_, log::Logger(), "/test", err); }

  TestServer t_;
  // Built from t_.s, so it must stay declared after t_; members are initialized in the order of
  // their declaration.
  WorkspaceLayout service_{t_.s};
  ctx::Context ctx_ = ctx::Background();
  Call call_{ctx::Background(), 1};
};

TEST_F(WorkspaceLayoutTest, GetGivesTheLayoutAndItsJSON) {
  // Written past the service, so that the Get below has to load a saved layout.
  ASSERT_TRUE(t_.store().Layouts().SetLayout(ctx_, "w1", kOnePane).ok());
  v1::GetLayoutRequest req;
  req.set_workspace_id("w1");
  v1::GetLayoutResponse resp;
  ASSERT_TRUE(service_.HandleGetLayout(call_, req, &resp).ok());
  EXPECT_FALSE(resp.read_only());
  // s2 was adopted at load.
  EXPECT_EQ(layout::Sessions(resp.pane_layout()), (std::vector<std::string>{"s1", "s2"}));
  // Text and message in one response must describe the same layout, including the adopted s2.
  EXPECT_EQ(resp.layout(), *layout::Encode(resp.pane_layout()));

  // A workspace that does not exist is an error and not an empty layout.
  v1::GetLayoutRequest missing;
  missing.set_workspace_id("nope");
  EXPECT_EQ(Status(service_.HandleGetLayout(call_, missing, &resp)).error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST_F(WorkspaceLayoutTest, GetOfANewerSchemaGivesTheStoredBytes) {
  // The two spaces after the comma matter: decoding and encoding again would lose them, so the
  // equality below shows that the stored bytes came back untouched.
  const std::string newer = R"({"schema":5,  "root":{"tiles":[]}})";
  ASSERT_TRUE(t_.store().Layouts().SetLayout(ctx_, "w1", newer).ok());
  v1::GetLayoutRequest req;
  req.set_workspace_id("w1");
  v1::GetLayoutResponse resp;
  ASSERT_TRUE(service_.HandleGetLayout(call_, req, &resp).ok());
  EXPECT_TRUE(resp.read_only());
  EXPECT_EQ(resp.layout(), newer);
  // The message still carries the schema number, from which a client can tell what it was given.
  EXPECT_EQ(resp.pane_layout().schema(), 5u);

  // Reading such a layout works but changing it does not. The edit itself is a valid one, so the
  // refusal comes from the layout's state, hence FAILED_PRECONDITION and not INVALID_ARGUMENT.
  v1::EditLayoutRequest edit;
  edit.set_workspace_id("w1");
  edit.mutable_edit()->mutable_toggle_zoom();
  v1::EditLayoutResponse edited;
  grpc::Status refused = Status(service_.HandleEditLayout(call_, edit, &edited));
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(refused.error_message(), "the pane layout was written by a newer Corvane and is read-only");
}

TEST_F(WorkspaceLayoutTest, SetRefusals) {
  // Sent as a message, so it passes by the text decoder and has to be caught by the keeper's own
  // validation. NaN compares false with both bounds, which makes it easy for a range check to let
  // through.
  v1::PaneLayout nan_ratio;
  ASSERT_TRUE(protojson::Unmarshal(
                  R"({"schema":1,"root":{"split":{"direction":1,"ratio":"NaN","first":{"pane":{"id":"a","tabs":[)"
                  R"({"id":"t1","sessionId":"s1"}],"selectedTab":"t1"}},"second":{"pane":{"id":"b","tabs":[)"
                  R"({"id":"t2","sessionId":"s2"}],"selectedTab":"t2"}}}},"focusedPane":"a"})",
                  &nan_ratio)
                  .ok());
  // Well formed in itself, but x9 is not among the sessions the fixture creates.
  v1::PaneLayout foreign;
  ASSERT_TRUE(protojson::Unmarshal(R"({"schema":1,"root":{"pane":{"id":"p","tabs":[{"id":"t","sessionId":"x9"}],)"
                                   R"("selectedTab":"t"}},"focusedPane":"p"})",
                                   &foreign)
                  .ok());
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<v1::PaneLayout> message;
    grpc::StatusCode code;
    std::string want;  // the message, or its start when it ends with "..."
  };
  // The cases with text are refused while decoding, and the two with a message by the keeper. The
  // 100000 open brackets check that deep nesting ends in an error and does not exhaust the stack.
  const Case cases[] = {
      {"nothing", "", std::nullopt, grpc::StatusCode::INVALID_ARGUMENT, "no layout given"},
      {"not JSON", "pane a", std::nullopt, grpc::StatusCode::INVALID_ARGUMENT,
       "layout is not a pane layout: decode layout: ..."},
      {"deeply nested", std::string(100000, '['), std::nullopt, grpc::StatusCode::INVALID_ARGUMENT,
       "layout is not a pane layout: decode layout: ..."},
      {"invalid bytes", R"({"schema":1,"focusedPane":"a"})", std::nullopt, grpc::StatusCode::INVALID_ARGUMENT,
       R"(layout is not a pane layout: layout: invalid: focused pane "a" in a layout without panes)"},
      {"newer schema", R"({"schema":2})", std::nullopt, grpc::StatusCode::INVALID_ARGUMENT,
       "layout schema 2 is newer than 1"},
      {"NaN ratio", "", nan_ratio, grpc::StatusCode::INVALID_ARGUMENT,
       "layout: invalid: split ratio NaN outside 0.1..0.9"},
      {"another workspace's session", "", foreign, grpc::StatusCode::INVALID_ARGUMENT,
       R"(layout: invalid: session "x9" is not in this workspace)"},
  };
  // Loaded once before the stored text is read, so that anything a first load writes is already in
  // it and cannot be mistaken for the effect of a refused set.
  ASSERT_TRUE(t_.layouts().Get(ctx_, "w1").ok());
  const std::string stored = *t_.store().Layouts().Layout(ctx_, "w1");
  for (const Case& c : cases) {
    v1::SetLayoutRequest req;
    req.set_workspace_id("w1");
    req.set_layout(c.bytes);
    // Left unset for the text cases, because a present message would win over the text.
    if (c.message) *req.mutable_pane_layout() = *c.message;
    grpc::Status got = Status(service_.HandleSetLayout(call_, req));
    EXPECT_EQ(got.error_code(), c.code) << c.name;
    // The part after the prefix is the parser's own wording, so only the start is compared. Taking
    // 3 characters off the end removes the dots and leaves "layout is not a pane layout: decode
    // layout: ".
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(got.error_message().starts_with(c.want.substr(0, c.want.size() - 3)))
          << c.name << ": " << got.error_message().substr(0, 200);
    } else {
      EXPECT_EQ(got.error_message(), c.want) << c.name;
    }
  }
  // Compared once after all cases, so it does not say which of them wrote something.
  EXPECT_EQ(*t_.store().Layouts().Layout(ctx_, "w1"), stored) << "a refusal stored something";
}

TEST_F(WorkspaceLayoutTest, SetPrefersTheMessageAndStoresCanonicalText) {
  v1::PaneLayout one;
  ASSERT_TRUE(protojson::Unmarshal(kOnePane, &one).ok());
  v1::SetLayoutRequest req;
  req.set_workspace_id("w1");
  // Would be refused if it were decoded, so success proves that the message was used.
  req.set_layout("not a layout at all");
  *req.mutable_pane_layout() = one;
  ASSERT_TRUE(service_.HandleSetLayout(call_, req).ok());
  // Sessions left out keep running without a tab.
  EXPECT_EQ(*t_.store().Layouts().Layout(ctx_, "w1"), kOnePane);

  v1::SetLayoutRequest text;
  text.set_workspace_id("w1");
  // Differs from the canonical text in its spacing, the name session_id, an empty title, an empty
  // zoomedPath and the unknown field later. None of these survive in the stored text expected
  // below.
  text.set_layout(R"({ "schema": 1, "root": {"pane": {"id": "q", "tabs": [{"id": "t2", "session_id": "s2",
                      "title": ""}], "selectedTab": "t2"}}, "zoomedPath": [], "focusedPane": "q", "later": 1 })");
  ASSERT_TRUE(service_.HandleSetLayout(call_, text).ok());
  EXPECT_EQ(*t_.store().Layouts().Layout(ctx_, "w1"),
            R"({"schema":1,"root":{"pane":{"id":"q","tabs":[{"id":"t2","sessionId":"s2"}],"selectedTab":"t2"}},)"
            R"("focusedPane":"q"})");
}

TEST_F(WorkspaceLayoutTest, EditAppliesWithFreshIDs) {
  ASSERT_TRUE(t_.store().Layouts().SetLayout(ctx_, "w1", kOnePane).ok());
  // The saved layout is set again through the service because loading it would adopt s2, as the
  // first test shows. An explicit set leaves s2 without a tab, so the split below can place it.
  v1::SetLayoutRequest only_s1;
  only_s1.set_workspace_id("w1");
  ASSERT_TRUE(protojson::Unmarshal(kOnePane, only_s1.mutable_pane_layout()).ok());
  ASSERT_TRUE(service_.HandleSetLayout(call_, only_s1).ok());

  v1::EditLayoutRequest req;
  req.set_workspace_id("w1");
  req.mutable_edit()->mutable_split()->set_direction(v1::SPLIT_DIRECTION_VERTICAL);
  req.mutable_edit()->mutable_split()->set_session_id("s2");
  v1::EditLayoutResponse resp;
  ASSERT_TRUE(service_.HandleEditLayout(call_, req, &resp).ok());
  const v1::PaneLayout& l = resp.pane_layout();
  ASSERT_TRUE(l.root().has_split());
  // The split keeps the old pane first and puts the new one second.
  const std::string fresh = l.root().split().second().pane().id();
  // The length of an id from ids::New, unlike the one-letter ids in the test's own layouts.
  EXPECT_EQ(fresh.size(), 12u);
  // The new pane also takes the focus from pane p.
  EXPECT_EQ(l.focused_pane(), fresh);
  // What the client is told and what is stored must be the same layout.
  EXPECT_EQ(*t_.store().Layouts().Layout(ctx_, "w1"), *layout::Encode(l));

  // The edit is left out altogether, which must be refused and not taken as an edit that changes
  // nothing.
  v1::EditLayoutRequest none;
  none.set_workspace_id("w1");
  grpc::Status refused = Status(service_.HandleEditLayout(call_, none, &resp));
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(refused.error_message(), "layout: invalid: no edit given");
}

}  // namespace
}  // namespace corvane::daemon
