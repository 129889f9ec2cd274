/*
 * Runs the session handlers against a real supervisor, store and event bus in a temporary
 * directory, calling them directly and not over gRPC. The fixture creates one project and one
 * workspace, starts the supervisor and subscribes to the bus before a test creates its first
 * session. The tests check which refusal comes first, that refused requests leave no row, and in
 * which order the events appear. Sessions run real programs, so tests that depend on their state
 * wait for it.
 */
#include "core/internal/daemon/session_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/internal/daemon/test_server.h"
#include "core/internal/rpc/status.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/unixsock/private_dir.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/layout.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::daemon {
namespace {

// The one workspace that SetUp creates; the id nosuchwsaaaa in the tests has no row.
constexpr char kWorkspace[] = "wsaaaaaaaaaa";

class SessionServiceTest : public ::testing::Test {
 protected:
  // The steps build on each other: the project precedes the workspace that names it, and the
  // supervisor is given the store and bus that already hold them.
  void SetUp() override {
    ASSERT_TRUE(unixsock::EnsurePrivateDir(dir_ / "run").ok());
    dir_.Mkdir("ws");
    ASSERT_TRUE(t_.store().Projects().CreateProject(ctx_, store::testing::NewProject("pjaaaaaaaaaa", "p", dir_ / "ws")).ok());
    store::Workspace ws = store::testing::NewWorkspace(kWorkspace, "pjaaaaaaaaaa");
    ws.Path = dir_ / "ws";
    ASSERT_TRUE(t_.store().Workspaces().CreateWorkspace(ctx_, ws).ok());

    session::supervisor::Config c;
    c.Paths.Run = dir_ / "run";
    c.Paths.Attachments = dir_ / "attachments";
    c.Store = &t_.store();
    c.Bus = &t_.bus();
    c.Workspaces = t_.s.workspaces;
    c.Notifications = &t_.notifications();
    c.SessionBin = ORVIK_SESSION_BIN;
    c.Log = log::Logger();
    // A fixed environment keeps the sessions independent of the shell that runs the tests; PATH is
    // enough to find sleep and true.
    c.SessionEnv = [](const ctx::Context&, const std::string&, const store::Workspace&) {
      return errs::Result<shellenv::Env>(shellenv::Env{"PATH=/usr/bin:/bin", "TERM=xterm-256color"});
    };
    auto sup = session::supervisor::Supervisor::New(std::move(c));
    ASSERT_TRUE(sup.ok()) << sup.error();
    sup_ = std::move(*sup);
    // Services built in the tests reach the supervisor through t_.s, so this must come before
    // their first call.
    t_.s.UseSessions(sup_.get());

    // Subscribed before any session exists, so the events of the first creation are still there to
    // be read.
    auto sub = t_.bus().Subscribe(live_.ctx, "", 0, nullptr);
    ASSERT_TRUE(sub.ok()) << sub.error();
    sub_ = *sub;
  }

  // Kills what is left, so that a sleep of 100 seconds does not outlast its test. Results are
  // dropped because the list includes sessions that have already ended. The server's pointers are
  // cleared before the supervisor shuts down.
  void TearDown() override {
    auto all = sup_->List(ctx_, "", true);
    if (all.ok()) {
      for (const v1::Session& s : *all) (void)sup_->Kill(ctx_, s.id(), /*force=*/true, /*close_after=*/true);
    }
    t_.s.UseSessions(nullptr);
    sup_->Shutdown();
    live_.cancel();
  }

  // A request for a server session that runs the given command. The size stays 0, which takes the
  // default.
  v1::CreateSessionRequest Server(std::vector<std::string> command) {
    v1::CreateSessionRequest req;
    req.set_workspace_id(kWorkspace);
    req.set_role(v1::SESSION_ROLE_SERVER);
    for (auto& a : command) req.add_command(a);
    return req;
  }

  // Counts the stored sessions, to show whether a refused call left anything behind. A failed read
  // also gives 0, but marks the test as failed.
  size_t Rows() {
    auto rows = t_.store().Sessions().Sessions(ctx_, {});
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? rows->size() : 0;
  }

  ctx::Context ctx_ = ctx::Background();
  // Members are destroyed in reverse order, so the supervisor goes before the store and bus it
  // points to, and the directory goes after them all.
  testsupport::TempDir dir_;
  TestServer t_;
  std::unique_ptr<session::supervisor::Supervisor> sup_;
  ctx::Cancelable live_ = ctx::WithCancel(ctx::Background());
  std::shared_ptr<events::Subscription> sub_;
};

TEST_F(SessionServiceTest, SizesAboveTheLimitAreRefusedBeforeAnything) {
  SessionService service(t_.s);
  struct Case {
    uint32_t cols, rows;
    std::string want;
  };
  // 65536 and 70000 do not fit in 16 bits and would wrap to 0 and 4464, the first of which would
  // pass as the default. 65535 fits but is too large, and 1001 is the first size above the limit.
  const Case cases[] = {{65536, 24, "invalid size 65536x24: at most 1000x1000"},
                        {80, 70000, "invalid size 80x70000: at most 1000x1000"},
                        {65535, 65535, "invalid size 65535x65535: at most 1000x1000"},
                        {1001, 24, "invalid size 1001x24: at most 1000x1000"}};
  for (const Case& c : cases) {
    v1::CreateSessionRequest req = Server({"sleep", "100"});
    req.set_workspace_id("nosuchwsaaaa");  // the size is reported first
    req.set_cols(c.cols);
    req.set_rows(c.rows);
    v1::CreateSessionResponse resp;
    errs::Error err = service.HandleCreateSession(ctx_, req, &resp);
    EXPECT_EQ(rpc::Code(err), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(rpc::FindStatus(err)->message, c.want);
  }
  EXPECT_EQ(Rows(), 0u);
}

// The first request is wrong twice, with an unknown workspace and a prompt for a shell, so the
// error tells which check ran first. No placement is given, so the handler reads the workspace row
// itself.
TEST_F(SessionServiceTest, AnUnknownWorkspaceIsNotFoundBeforeThePromptCheck) {
  SessionService service(t_.s);
  v1::CreateSessionRequest req;
  req.set_workspace_id("nosuchwsaaaa");
  req.set_role(v1::SESSION_ROLE_SHELL);
  req.set_prompt("only agents take one");
  v1::CreateSessionResponse resp;
  EXPECT_TRUE(errs::Is(service.HandleCreateSession(ctx_, req, &resp), store::ErrNotFound));

  // With the workspace, the prompt check speaks; an unknown role reaches
  // the supervisor as an empty one.
  req.set_workspace_id(kWorkspace);
  EXPECT_EQ(service.HandleCreateSession(ctx_, req, &resp).message(),
            "session: invalid request: only an agent session takes a prompt");
  v1::CreateSessionRequest odd = Server({"true"});
  // 42 is no value of the enum, so RoleName yields the empty name quoted in the message.
  odd.set_role(static_cast<v1::SessionRole>(42));
  EXPECT_EQ(service.HandleCreateSession(ctx_, odd, &resp).message(), "session: invalid request: unknown role \"\"");
  EXPECT_EQ(Rows(), 0u);
}

// The place function publishes the layout event itself, so the order on the bus shows whether
// Create had published the session before it was placed.
TEST_F(SessionServiceTest, TheSessionIsPublishedBeforeItsPlaceInTheLayout) {
  std::vector<std::string> checked;
  SessionService service(t_.s, SessionPlacement{
      .check = [&](const ctx::Context&, const std::string& ws, const v1::LayoutPlacement* p) -> errs::Error {
        // Records the workspace and the pane together, which proves that the request's placement
        // reached the check.
        checked.push_back(ws + (p != nullptr ? " " + p->pane_id() : ""));
        return {};
      },
      .place = [&](const ctx::Context&, const std::string& ws, const std::string&, const v1::LayoutPlacement*) {
        auto ev = std::make_unique<v1::Event>();
        ev->mutable_pane_layout_changed()->set_workspace_id(ws);
        t_.bus().Publish(std::move(ev), /*durable=*/false);
      }});
  v1::CreateSessionRequest req = Server({"sleep", "100"});
  req.mutable_placement()->set_pane_id("p1");
  v1::CreateSessionResponse resp;
  errs::Error err = service.HandleCreateSession(ctx_, req, &resp);
  ASSERT_FALSE(err) << err;
  EXPECT_EQ(checked, std::vector<std::string>{std::string(kWorkspace) + " p1"});
  // The call returns while the program is still starting; it does not wait for the session to
  // settle.
  EXPECT_EQ(resp.session().status(), v1::SESSION_STATUS_STARTING);

  std::vector<std::string> kinds;
  // Both events were published before the call returned, so the loop reads what is queued and need
  // not wait. Other kinds of event are skipped.
  while (auto ev = sub_->TryNext()) {
    if (ev->has_session_changed()) kinds.push_back("session");
    if (ev->has_pane_layout_changed()) kinds.push_back("layout");
  }
  // More session events may follow as the program starts, so the test fixes the first two kinds
  // and not the total.
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], "session");
  EXPECT_EQ(kinds[1], "layout");

  // A refused placement creates nothing.
  SessionService refusing(t_.s, SessionPlacement{
      .check = [](const ctx::Context&, const std::string&, const v1::LayoutPlacement*) {
        return errs::New("layout: invalid: no pane p9");
      },
      .place = nullptr});
  EXPECT_EQ(refusing.HandleCreateSession(ctx_, req, &resp).message(), "layout: invalid: no pane p9");
  // The one row is from the accepted request above.
  EXPECT_EQ(Rows(), 1u);
}

// One session keeps running and the other ends at once, which gives the list and the foreground
// both cases.
TEST_F(SessionServiceTest, ListAndGetWithTheForeground) {
  SessionService service(t_.s);
  v1::CreateSessionResponse created;
  ASSERT_FALSE(service.HandleCreateSession(ctx_, Server({"sleep", "100"}), &created));
  v1::CreateSessionResponse done;
  ASSERT_FALSE(service.HandleCreateSession(ctx_, Server({"true"}), &done));
  const std::string id = created.session().id();
  // Until both have settled, the list without ended sessions could still hold two, and the
  // foreground might not be readable yet.
  ASSERT_TRUE(testsupport::WaitUntil("both settled", [&] {
    auto a = sup_->Get(ctx_, id);
    auto b = sup_->Get(ctx_, done.session().id());
    return a.ok() && a->status() == v1::SESSION_STATUS_IDLE && b.ok() && b->status() == v1::SESSION_STATUS_EXITED;
  }, std::chrono::seconds(20)));

  // With no workspace id and no flag set, the list holds just the live session.
  v1::ListSessionsRequest list;
  v1::ListSessionsResponse live;
  ASSERT_FALSE(service.HandleListSessions(ctx_, list, &live));
  ASSERT_EQ(live.sessions_size(), 1);
  EXPECT_EQ(live.sessions(0).id(), id);
  list.set_include_ended(true);
  v1::ListSessionsResponse all;
  ASSERT_FALSE(service.HandleListSessions(ctx_, list, &all));
  EXPECT_EQ(all.sessions_size(), 2);

  v1::GetSessionRequest get;
  get.set_id(id);
  v1::GetSessionResponse plain;
  ASSERT_FALSE(service.HandleGetSession(ctx_, get, &plain));
  EXPECT_FALSE(plain.has_foreground());
  get.set_include_foreground(true);
  v1::GetSessionResponse with;
  ASSERT_FALSE(service.HandleGetSession(ctx_, get, &with));
  ASSERT_TRUE(with.has_foreground());
  EXPECT_TRUE(with.foreground().known());
  // The session's own command is reported as the program, but does not make the session busy.
  EXPECT_FALSE(with.foreground().busy());
  EXPECT_EQ(with.foreground().program(), "sleep");

  // An ended session's foreground is not known.
  get.set_id(done.session().id());
  v1::GetSessionResponse ended;
  ASSERT_FALSE(service.HandleGetSession(ctx_, get, &ended));
  ASSERT_TRUE(ended.has_foreground());
  EXPECT_FALSE(ended.foreground().known());
}

TEST_F(SessionServiceTest, RestoreOneOrAllWithTheSupervisorsErrors) {
  SessionService service(t_.s);
  v1::CreateSessionResponse done;
  ASSERT_FALSE(service.HandleCreateSession(ctx_, Server({"true"}), &done));
  const std::string old = done.session().id();
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] {
    auto s = sup_->Get(ctx_, old);
    return s.ok() && s->status() == v1::SESSION_STATUS_EXITED;
  }, std::chrono::seconds(20)));

  v1::RestoreSessionRequest req;
  v1::RestoreSessionResponse none;
  // Neither all nor an id is set, so the empty id reaches the supervisor and its error comes back
  // unchanged.
  EXPECT_EQ(service.HandleRestoreSession(ctx_, req, &none).message(), "session: invalid request: a session id is needed");
  req.set_id(old);
  v1::RestoreSessionResponse one;
  errs::Error err = service.HandleRestoreSession(ctx_, req, &one);
  ASSERT_FALSE(err) << err;
  ASSERT_EQ(one.sessions_size(), 1);
  // Restoring starts a new session under a new id and does not revive the old one.
  EXPECT_NE(one.sessions(0).id(), old);
  EXPECT_EQ(one.sessions(0).restore_outcome(), v1::RESTORE_OUTCOME_FRESH);
  // The old id is gone after its restore, so the same request cannot restore it twice.
  EXPECT_TRUE(errs::Is(service.HandleRestoreSession(ctx_, req, &none), store::ErrNotFound));

  // Nothing was lost to a restart: all restores nothing, without error.
  v1::RestoreSessionRequest all;
  all.set_all(true);
  v1::RestoreSessionResponse empty;
  ASSERT_FALSE(service.HandleRestoreSession(ctx_, all, &empty));
  EXPECT_EQ(empty.sessions_size(), 0);
}

}  // namespace
}  // namespace corvane::daemon
