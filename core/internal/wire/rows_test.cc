/*
 * Compares the converted messages with expected ones written in protobuf text format. Two builders
 * supply rows with their fields filled in, and default rows cover what must stay unset. Because
 * whole messages are compared, a field that is missing, wrong or unexpectedly present fails the
 * test. The word functions are checked separately against the numeric enum values.
 */
#include "core/internal/wire/rows.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

namespace corvane::wire {
namespace {

using google::protobuf::util::MessageDifferencer;

// A text that does not parse marks the test as failed but does not stop it; the caller then
// compares with whatever was read.
template <typename M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Equality includes presence: an optional field set to zero differs from one that is unset. Both
// messages are printed on failure.
template <typename M>
void ExpectProto(const M& got, const std::string& want_text) {
  M want = Parse<M>(want_text);
  EXPECT_TRUE(MessageDifferencer::Equals(got, want))
      << "got:\n" << got.DebugString() << "want:\n" << want.DebugString();
}

// Also fills Ports, CreatedBranch, BaseRef and BaseCommit, which the expected message does not
// list, so the test shows that they add nothing to the message.
store::Workspace FullWorkspace() {
  store::Workspace w;
  w.ID = "w1";
  w.ProjectID = "p1";
  w.Kind = "worktree";
  w.Name = "fix-login";
  w.Path = "/src/app/.worktrees/fix-login";
  w.Branch = "orvik/fix-login";
  w.Status = "setting_up";
  w.Ports = {{"web", 47001}};
  w.CreatedAt = clock::Time::FromUnix(1700000000, 123000000);
  w.CreatedBranch = true;
  w.Pinned = true;
  w.ArchivedAt = clock::Time::FromUnix(1700000100, 0);
  w.Title = "Login fix";
  w.LastViewedAt = clock::Time::FromUnix(1700000200, 5);
  w.BaseRef = "origin/main";
  w.BaseCommit = "abc123";
  w.PRNumber = 42;
  return w;
}

// BootID, LoginSession and RestoredTo are filled too but have no counterpart in the expected
// message.
store::Session FullSession() {
  store::Session s;
  s.ID = "s1";
  s.WorkspaceID = "w1";
  s.Role = "agent";
  s.AgentKind = "claude";
  s.Command = {"claude", "--session-id", "x"};
  s.Cwd = "/src/app";
  s.EnvKeys = {"HOME", "PATH"};
  s.Status = "exited";
  s.AgentSessionID = "agent-7";
  s.ExitCode = 137;
  s.BootID = "boot";
  s.StatusAt = clock::Time::FromUnix(1700000300, 0);
  s.Attention = true;
  // 999999999 is the largest nanosecond part below a full second, so rounding in the conversion
  // would show up here.
  s.CreatedAt = clock::Time::FromUnix(1700000000, 999999999);
  s.EndedAt = clock::Time::FromUnix(1700000400, 1000);
  s.EndReason = "vanished";
  s.RestoreOutcome = "fresh_after_failed_resume";
  s.LoginSession = "3";
  s.RestoredTo = "s2";
  return s;
}

TEST(Convert, WorkspaceCarriesEveryStoredField) {
  ExpectProto(WorkspaceToProto(FullWorkspace()), R"pb(
    id: "w1"
    project_id: "p1"
    kind: WORKSPACE_KIND_WORKTREE
    name: "fix-login"
    path: "/src/app/.worktrees/fix-login"
    branch: "orvik/fix-login"
    status: WORKSPACE_STATUS_SETTING_UP
    created_at { seconds: 1700000000 nanos: 123000000 }
    pinned: true
    archived_at { seconds: 1700000100 }
    title: "Login fix"
    last_viewed_at { seconds: 1700000200 nanos: 5 }
    created_from_pull_request: 42
  )pb");
}

// "Checkout" and "READY" differ from the known words only in case, so both enums stay at zero and
// are missing from the expected text. The creation time is still sent: -62135596800 is 719162 days
// of 86400 seconds before 1970, the start of year 1.
TEST(Convert, WorkspaceLeavesUnsetWhatTheRowLacks) {
  store::Workspace w;  // zero creation time, no archive or view time, no pull request
  w.ID = "w2";
  w.Kind = "Checkout";
  w.Status = "READY";
  w.PRNumber = -3;
  ExpectProto(WorkspaceToProto(w), R"pb(
    id: "w2"
    created_at { seconds: -62135596800 }
  )pb");
  // Presence is asked for directly as well, since a time that is sent as zero and one that is not
  // sent mean different things to a reader.
  v1::Workspace got = WorkspaceToProto(w);
  EXPECT_TRUE(got.has_created_at());
  EXPECT_FALSE(got.has_archived_at());
  EXPECT_FALSE(got.has_last_viewed_at());
}

TEST(Convert, SessionCarriesEveryStoredField) {
  ExpectProto(SessionToProto(FullSession()), R"pb(
    id: "s1"
    workspace_id: "w1"
    role: SESSION_ROLE_AGENT
    agent_kind: "claude"
    command: [ "claude", "--session-id", "x" ]
    cwd: "/src/app"
    env_keys: [ "HOME", "PATH" ]
    status: SESSION_STATUS_EXITED
    exit_code: 137
    agent_session_id: "agent-7"
    created_at { seconds: 1700000000 nanos: 999999999 }
    ended_at { seconds: 1700000400 nanos: 1000 }
    status_at { seconds: 1700000300 }
    attention: true
    end_reason: SESSION_END_REASON_VANISHED
    restore_outcome: RESTORE_OUTCOME_FRESH_AFTER_FAILED_RESUME
  )pb");
}

TEST(Convert, SessionExitCodeIsPresentExactlyWhenStored) {
  store::Session s;
  // Passing s as an lvalue converts a copy, so the same row can be given an exit code and
  // converted again below.
  v1::Session live = SessionToProto(s);
  EXPECT_FALSE(live.has_exit_code());
  EXPECT_FALSE(live.has_ended_at());
  EXPECT_TRUE(live.has_created_at());
  EXPECT_TRUE(live.has_status_at());
  EXPECT_EQ(live.created_at().seconds(), -62135596800);
  EXPECT_EQ(live.status_at().seconds(), -62135596800);

  // Zero is the value that a test for truth instead of presence would lose.
  s.ExitCode = 0;
  v1::Session exited = SessionToProto(s);
  ASSERT_TRUE(exited.has_exit_code());
  EXPECT_EQ(exited.exit_code(), 0);
}

// The numbers in the cases are the enum values on the wire, with 0 for UNSPECIFIED, so renumbering
// an enum fails here even if its names stay the same.
TEST(Convert, WordsMatchExactly) {
  struct Case {
    std::string word;
    int want;
  };
  // The converter is a generic parameter because each function returns a different enum type; the
  // cast to int lets one Case type serve them all.
  auto check = [](const char* what, auto convert, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(static_cast<int>(convert(c.word)), c.want) << what << " " << c.word;
  };
  check("kind", WorkspaceKind, {{"checkout", 1}, {"worktree", 2}, {"Checkout", 0}, {"", 0}});
  check("workspace status", WorkspaceStatus,
        {{"ready", 1}, {"setting_up", 2}, {"failed", 3}, {"orphaned", 4}, {"removing", 5}, {"setting-up", 0}});
  check("role", SessionRole, {{"agent", 1}, {"shell", 2}, {"server", 3}, {"Agent", 0}, {"", 0}});
  check("session status", SessionStatus,
        {{"starting", 1}, {"working", 2}, {"waiting", 3}, {"idle", 4}, {"exited", 5}, {"lost", 6}, {"ended", 0}});
  check("end reason", EndReason, {{"restart", 1}, {"vanished", 2}, {"", 0}, {"Restart", 0}});
  // "fresh " with a trailing space gives 0: words are not trimmed before the lookup.
  check("restore outcome", RestoreOutcome,
        {{"resumed", 1}, {"fresh", 2}, {"fresh_after_failed_resume", 3}, {"fresh ", 0}});
}

}  // namespace
}  // namespace corvane::wire
