// Restore and resume with real hosts and fake agent scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "core/internal/session/stream/frame.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/session/supervisor/test_fixture.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/unixsock/dial.h"

namespace corvane::session::supervisor {
namespace {

using testing::kWorkspace;

class RestoreTest : public testing::Fixture {
 protected:
  // An agent "fake" whose fresh command runs and whose resume command
  // writes the conversation id it was given and fails at once.
  Config AgentConfig() {
    // exec puts sleep in the shell's place, so the host's child is the sleeping process itself.
    const std::string fresh = dir_.Write("bin/fresh", "#!/bin/sh\nexec sleep 100\n");
    const std::string resume =
        dir_.Write("bin/resume", "#!/bin/sh\necho \"$1\" > " + (dir_ / "resumed-with") + "\nexit 1\n");
    // Both scripts are started as programs, so they need the execute bit.
    chmod(fresh.c_str(), 0700);
    chmod(resume.c_str(), 0700);
    Config c = NewConfig();
    // The placeholder is an argument of its own, so the conversation id reaches the resume script
    // as $1.
    c.User.Agents["fake"] = config::Agent{.Command = {fresh}, .Resume = {resume, "{session_id}"}, .SessionIDArgs = {}, .PromptArgs = {}};
    c.OnBackgroundRestore = [this](const std::string& id, const errs::Error& err) {
      // The hook is called from a worker thread while the test polls Background.
      std::lock_guard lock(mu_);
      // A success is recorded as the bare id and a failure as "id: message", so one comparison
      // checks both the session and the outcome.
      background_.push_back(id + (err ? ": " + err.message() : ""));
    };
    return c;
  }

  // An agent session lost to a restart, with a conversation id.
  store::Session LostAgent(const std::string& id, const std::string& conversation) {
    store::Session row = Row(id, "agent", "idle");
    row.AgentKind = "fake";
    row.AgentSessionID = conversation;
    row.Cwd = dir_ / "ws";
    EXPECT_TRUE(store_->Sessions().CreateSession(ctx_, row).ok());
    // The reason "restart" together with the agent role is what RestoreAll and the restore on open
    // select by.
    EXPECT_TRUE(store_->Sessions().LoseSession(ctx_, id, "restart", clock::Now()).ok());
    return row;
  }

  // Attaches a terminal to the session's host, which starts its command.
  sys::Fd Attach(const corvane::v1::Session& s) {
    auto fd = unixsock::Dial(s.io_socket());
    EXPECT_TRUE(fd.ok()) << fd.error();
    if (!fd.ok()) return {};
    EXPECT_TRUE(
        session::stream::Write(fd->get(), {session::stream::KindHello, session::stream::Hello{1, 80, 24}.MarshalBinary()})
            .ok());
    // The caller has to hold on to the descriptor, since closing it would detach the terminal.
    return std::move(*fd);
  }

  std::vector<std::string> Background() {
    std::lock_guard lock(mu_);
    return background_;
  }

  std::mutex mu_;
  std::vector<std::string> background_;
};

TEST_F(RestoreTest, RefusalsComeWithTheirErrors) {
  Supervisor& sup = Start();
  corvane::v1::Session live = MustCreate(Server({"sleep", "100"}));
  // An empty id is refused before the store is asked, hence an invalid request and not
  // ErrNotFound.
  auto empty = sup.Restore(ctx_, "");
  EXPECT_EQ(empty.error().message(), "session: invalid request: a session id is needed");
  EXPECT_TRUE(errs::Is(sup.Restore(ctx_, "nosuchaaaaa2").error(), store::ErrNotFound));
  auto running = sup.Restore(ctx_, live.id());
  EXPECT_EQ(running.error().message(), "session: still running: session " + live.id());
}

TEST_F(RestoreTest, AServerIsReplacedByTheSameCommandInItsPlace) {
  std::vector<std::string> moved;
  Config c = NewConfig();
  c.OnRestore = [&](const ctx::Context&, const std::string& ws, const std::string& from, const std::string& to) {
    moved.push_back(ws + " " + from + ">" + to);
  };
  Supervisor& sup = Start(c);
  corvane::v1::Session old = MustCreate(Server({"sleep", "100"}));
  ASSERT_TRUE(WaitStatus(old.id(), corvane::v1::SESSION_STATUS_IDLE));
  // close_after=false keeps the ended row, without which there would be nothing to restore.
  ASSERT_TRUE(sup.Kill(ctx_, old.id(), /*force=*/true, /*close_after=*/false).ok());
  // Set on the notifications directly and not through the supervisor's SetViewed, which can start
  // a restore of its own.
  notifications_->SetViewed(old.id());

  auto next = sup.Restore(ctx_, old.id());
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next->id(), old.id());
  EXPECT_EQ(next->restore_outcome(), corvane::v1::RESTORE_OUTCOME_FRESH);
  // A server has no default command, so these arguments can only have come from the old row.
  EXPECT_EQ(std::vector<std::string>(next->command().begin(), next->command().end()),
            (std::vector<std::string>{"sleep", "100"}));
  // One element shows that the hook ran once, with the workspace and both ids.
  EXPECT_EQ(moved, std::vector<std::string>{std::string(kWorkspace) + " " + old.id() + ">" + next->id()});
  EXPECT_TRUE(errs::Is(sup.Get(ctx_, old.id()).error(), store::ErrNotFound));
  // The view follows the replacement because the old session was the one being viewed.
  EXPECT_EQ(notifications_->Viewed(), next->id());
  // The old id is gone for a second restore too.
  EXPECT_TRUE(errs::Is(sup.Restore(ctx_, old.id()).error(), store::ErrNotFound));
}

TEST_F(RestoreTest, AgentsResumeOnlyAValidConversationId) {
  Supervisor& sup = Start(AgentConfig());
  struct Case {
    std::string id, conversation;
    corvane::v1::RestoreOutcome outcome;
    size_t args;  // of the new command
  };
  // The first id fits the allowed pattern, so the command is the resume script plus the id, two
  // arguments. The dot in "conv.1" breaks the pattern and the last case has no id; both get the
  // fresh script alone, one argument.
  const Case cases[] = {
      {"resumeaaaaa2", "conv-1_A", corvane::v1::RESTORE_OUTCOME_RESUMED, 2},
      {"dottedaaaaa2", "conv.1", corvane::v1::RESTORE_OUTCOME_FRESH, 1},
      {"noneaaaaaaa2", "", corvane::v1::RESTORE_OUTCOME_FRESH, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.id);
    LostAgent(tc.id, tc.conversation);
    auto next = sup.Restore(ctx_, tc.id);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->restore_outcome(), tc.outcome);
    // An ASSERT, because command(1) below is out of range for a shorter command.
    ASSERT_EQ(static_cast<size_t>(next->command_size()), tc.args);
    if (tc.args == 2) {
      EXPECT_EQ(next->command(1), tc.conversation);
      EXPECT_EQ(next->agent_session_id(), tc.conversation);
    }
    // Not started before a terminal attaches.
    EXPECT_EQ(next->status(), corvane::v1::SESSION_STATUS_STARTING);
  }
}

// Follows the whole chain: the restored session runs the resume script once a terminal attaches,
// the script exits with 1 at once, and a background restore replaces that session with a fresh
// one.
TEST_F(RestoreTest, AResumeThatFailsAtOnceFallsBackToAFreshAgent) {
  Supervisor& sup = Start(AgentConfig());
  LostAgent("lostaaaaaaa2", "conv-7");
  auto resumed = sup.Restore(ctx_, "lostaaaaaaa2");
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  // Without a resume there would be no fallback, and the wait below would just run into its
  // timeout.
  ASSERT_EQ(resumed->restore_outcome(), corvane::v1::RESTORE_OUTCOME_RESUMED);
  // Kept in a variable so that the terminal stays attached while the script runs and fails.
  sys::Fd terminal = Attach(*resumed);

  ASSERT_TRUE(testsupport::WaitUntil("the fallback", [&] { return !Background().empty(); },
                                     std::chrono::seconds(30)));
  // The background restore is given the id of the failed resume, not of the session lost at first,
  // and the missing message shows that it succeeded.
  EXPECT_EQ(Background(), std::vector<std::string>{resumed->id()});
  // The line break comes from the script's echo.
  EXPECT_EQ(testsupport::ReadFile(dir_ / "resumed-with"), "conv-7\n");
  auto all = sup.List(ctx_, "", /*include_ended=*/true);
  ASSERT_TRUE(all.ok()) << all.error();
  // Ended sessions are listed too, so a single entry means that both the lost session and the
  // failed resume were removed.
  ASSERT_EQ(all->size(), 1u);
  const corvane::v1::Session& fresh = all->front();
  EXPECT_EQ(fresh.restore_outcome(), corvane::v1::RESTORE_OUTCOME_FRESH_AFTER_FAILED_RESUME);
  ASSERT_EQ(fresh.command_size(), 1);
  EXPECT_EQ(fresh.command(0), dir_ / "bin/fresh");
}

TEST_F(RestoreTest, RestoreAllTakesSessionsLostToARestartButNotServers) {
  Supervisor& sup = Start(AgentConfig());
  // Without a conversation id the agent starts fresh, which counts as a restore just the same.
  LostAgent("agentaaaaaa2", "");
  store::Session shell = Row("shellaaaaaa2", "shell", "idle");
  shell.Command = {"sleep", "100"};
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, shell).ok());
  ASSERT_TRUE(store_->Sessions().LoseSession(ctx_, shell.ID, "restart", clock::Now()).ok());
  // Lost for the same reason as the two above, so its role alone keeps it out.
  store::Session server = Row("serveraaaaa2", "server", "idle");
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, server).ok());
  ASSERT_TRUE(store_->Sessions().LoseSession(ctx_, server.ID, "restart", clock::Now()).ok());
  // A shell like the one restored above, so its end reason alone keeps it out.
  store::Session vanished = Row("vanishedaaa2", "shell", "idle");
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, vanished).ok());
  ASSERT_TRUE(store_->Sessions().LoseSession(ctx_, vanished.ID, "vanished", clock::Now()).ok());

  auto restored = sup.RestoreAll(ctx_);
  ASSERT_TRUE(restored.ok()) << restored.error();
  // Two of the four rows: the agent and the shell.
  EXPECT_EQ(restored->size(), 2u);
  for (const char* id : {"agentaaaaaa2", "shellaaaaaa2"}) {
    // A restored session gets a new id, and its old row is closed.
    EXPECT_TRUE(errs::Is(sup.Get(ctx_, id).error(), store::ErrNotFound)) << id;
  }
  EXPECT_TRUE(sup.Get(ctx_, server.ID).ok());
  EXPECT_TRUE(sup.Get(ctx_, vanished.ID).ok());
}

TEST_F(RestoreTest, OpeningASessionLostToARestartRestoresItAsTheSettingSays) {
  // The pass with the setting off comes first, so background_ is still empty when the second pass
  // expects exactly one entry.
  for (bool on_open : {false, true}) {
    SCOPED_TRACE(on_open);
    Config c = AgentConfig();
    // Captured by value, because the supervisor keeps the hook in its configuration.
    c.RestoreOnOpen = [on_open] { return on_open; };
    Supervisor& sup = Start(c);
    const std::string id = on_open ? "openedaaaaa2" : "keptaaaaaaa2";
    LostAgent(id, "");
    ASSERT_TRUE(sup.SetViewed(ctx_, id).ok());
    if (!on_open) {
      // Waiting for an absence needs a fixed end: after Shutdown no restore can still be under
      // way, so an empty list proves that none ran.
      sup.Shutdown();  // awaits any background restore
      EXPECT_TRUE(Background().empty());
      EXPECT_TRUE(sup.Get(ctx_, id).ok());
      continue;
    }
    ASSERT_TRUE(testsupport::WaitUntil("the restore", [&] { return !Background().empty(); }));
    EXPECT_EQ(Background(), std::vector<std::string>{id});
    EXPECT_TRUE(errs::Is(sup.Get(ctx_, id).error(), store::ErrNotFound));
    // The row kept from the first pass has ended and is not listed here, so the front entry is the
    // replacement.
    EXPECT_EQ(notifications_->Viewed(), sup.List(ctx_, "", false)->front().id());
  }
}

}  // namespace
}  // namespace corvane::session::supervisor
