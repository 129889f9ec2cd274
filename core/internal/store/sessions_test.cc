/*
 * Checks the session table through the store's public calls, and also the agent session, layout
 * and setting tables. Each test starts from the seeded fixture, writes through the store and reads
 * the result back with Get or a getter. Where the stored form matters, or a state is needed that
 * the calls would not produce, a raw connection to the same database file reads or changes the
 * rows directly. Times are small millisecond values, so that the order of two writes can be seen
 * from the numbers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"

namespace corvane::store {
namespace {

using testing::Ms;
using testing::NewSession;
using testing::NewWorkspace;
using testing::RawDB;
using testing::StoreTest;

// Fixture of all tests below. The base class has to be set up before Seed, which writes through
// the store.
class SessionsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Seed();
  }
  // Reports a failed read without stopping the test and returns an empty session, so that the
  // comparisons after it fail normally and no missing value is dereferenced.
  store::Session Get(const std::string& id) {
    auto s = st().Sessions().Session(ctx_, id);
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? *s : store::Session();
  }
};

// Covers plain creation: empty lists, the status time taken from the creation time or given
// explicitly, and the errors for an unknown workspace and a repeated id.
TEST_F(SessionsTest, CreateRoundTripsAndDefaults) {
  store::Session s = NewSession("s1", "w1", "shell", 500);
  s.Command.clear();
  s.EnvKeys.clear();
  s.ExitCode = 3;
  s.BootID = "boot";
  s.LoginSession = "42";
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, s).ok());
  RawDB raw(path_);
  // Joins three columns into one string: the two empty lists are stored as "[]" each, and the
  // status time equals the creation time 500.
  EXPECT_EQ(raw.Text("SELECT command || env_keys || status_at FROM sessions"), "[][]500");

  store::Session got = Get("s1");
  EXPECT_TRUE(got.Command.empty());
  EXPECT_TRUE(got.EnvKeys.empty());
  EXPECT_EQ(got.StatusAt, Ms(500));
  EXPECT_EQ(got.ExitCode, 3);
  EXPECT_EQ(got.BootID, "boot");
  EXPECT_EQ(got.LoginSession, "42");
  EXPECT_FALSE(got.EndedAt.has_value());

  store::Session agent = NewSession("s2", "w1", "agent", 600);
  // Differs from the creation time 600, so reading 700 back shows that a given status time is not
  // replaced.
  agent.StatusAt = Ms(700);
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, agent).ok());
  got = Get("s2");
  EXPECT_EQ(got.Command, (std::vector<std::string>{"claude", "--resume"}));
  EXPECT_EQ(got.EnvKeys, (std::vector<std::string>{"HOME", "PATH"}));
  EXPECT_EQ(got.StatusAt, Ms(700));

  EXPECT_TRUE(errs::Is(st().Sessions().CreateSession(ctx_, NewSession("s3", "ghost", "shell")),
                       SQLiteCode(SQLITE_CONSTRAINT_FOREIGNKEY)));
  // The same s again, so its id "s1" collides. The whole text is compared to fix the "create
  // session" prefix in front of the database's own message.
  EXPECT_EQ(st().Sessions().CreateSession(ctx_, s).message(), "create session: UNIQUE constraint failed: sessions.id");
}

// One shell and one agent session are created, and only the agent one may leave traces in the
// usage tables.
TEST_F(SessionsTest, AgentSessionsAreRecordedForUsage) {
  store::Workspace titled = NewWorkspace("w2", "p1");
  titled.Title = "Title";
  ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, titled).ok());
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("shell", "w1", "shell")).ok());
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("agent", "w2", "agent", 900)).ok());

  auto u = st().Usage().UsageSession(ctx_, "agent");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->WorkspaceID, "w2");
  EXPECT_EQ(u->ProjectID, "p1");
  EXPECT_EQ(u->Agent, "claude");
  EXPECT_EQ(u->CreatedAt, Ms(900));
  EXPECT_EQ(st().Usage().UsageSession(ctx_, "shell").error(), ErrNotFound);
  RawDB raw(path_);
  // The inner ORDER BY puts p1 before w2 in the joined string. w1 must not appear: its only
  // session here is a shell, for which no names are recorded.
  EXPECT_EQ(raw.Text("SELECT group_concat(id || ':' || kind || ':' || name, ' ')"
                     " FROM (SELECT * FROM usage_names ORDER BY id)"),
            "p1:project:Project w2:workspace:Title");
}

// Follows one claim through its states: refused while "old" is live, granted once it has ended,
// refused the second time, and possible again after a release.
TEST_F(SessionsTest, RestoreClaimsAnEndedSessionOnce) {
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("old", "w1", "agent")).ok());
  // Live: nothing to restore, and no new row is kept.
  EXPECT_EQ(st().Sessions().CreateRestoredSession(ctx_, NewSession("new1", "w1", "agent"), "old"), ErrNotFound);
  // The insert of new1 comes before the claim in the transaction, so its absence shows that the
  // refused claim rolled it back.
  EXPECT_EQ(st().Sessions().Session(ctx_, "new1").error(), ErrNotFound);
  EXPECT_EQ(st().Usage().UsageSession(ctx_, "new1").error(), ErrNotFound);
  EXPECT_EQ(st().Sessions().CreateRestoredSession(ctx_, NewSession("new1", "w1", "agent"), "ghost"), ErrNotFound);

  ASSERT_TRUE(st().Sessions().LoseSession(ctx_, "old", "restart", Ms(2000)).ok());
  // Uses the id new1 again after two refused attempts; a leftover row would make this insert fail.
  ASSERT_TRUE(st().Sessions().CreateRestoredSession(ctx_, NewSession("new1", "w1", "agent"), "old").ok());
  EXPECT_EQ(Get("old").RestoredTo, "new1");

  // "old" has ended but already holds "new1", which tells this case from the two ErrNotFound ones
  // above.
  EXPECT_EQ(st().Sessions().CreateRestoredSession(ctx_, NewSession("new2", "w1", "agent"), "old"), ErrAlreadyRestored);
  EXPECT_EQ(st().Sessions().Session(ctx_, "new2").error(), ErrNotFound);

  // Releasing the claim lets a later restore succeed; a stale release does
  // nothing.
  ASSERT_TRUE(st().Sessions().ClearRestoredTo(ctx_, "old", "someone-else").ok());
  EXPECT_EQ(Get("old").RestoredTo, "new1");
  ASSERT_TRUE(st().Sessions().ClearRestoredTo(ctx_, "old", "new1").ok());
  ASSERT_TRUE(st().Sessions().CreateRestoredSession(ctx_, NewSession("new2", "w1", "agent"), "old").ok());
  EXPECT_EQ(Get("old").RestoredTo, "new2");
}

TEST_F(SessionsTest, StatusWritesAndAttention) {
  // One status write: the stored status and attention before it, the new status, whether the
  // viewed form is used, and the attention expected afterwards.
  struct Case {
    const char* stored;
    bool attention;
    const char* status;
    bool viewed;
    bool want_attention;
  };
  // The pairs differ in one thing at a time. "idle" raises attention after "working" but not after
  // "waiting", the viewed form raises nothing, and "working" clears it in both forms. "starting"
  // stands for a status without a rule and leaves attention as it was.
  const Case cases[] = {
      {"idle", false, "waiting", false, true},    {"idle", false, "waiting", true, false},
      {"working", false, "idle", false, true},    {"working", false, "idle", true, false},
      {"waiting", false, "idle", false, false},   {"waiting", true, "idle", false, true},
      {"waiting", true, "working", false, false}, {"waiting", true, "working", true, false},
      {"idle", true, "starting", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "s" + std::to_string(n++);
    SCOPED_TRACE(id + ": " + c.stored + " -> " + c.status + (c.viewed ? " viewed" : ""));
    store::Session s = NewSession(id, "w1", "agent");
    s.Status = c.stored;
    s.Attention = c.attention;
    // CreateSession stores status and attention as given, so the starting state is set without
    // passing through the rule under test.
    ASSERT_TRUE(st().Sessions().CreateSession(ctx_, s).ok());
    auto changed = c.viewed ? st().Sessions().SetViewedSessionStatus(ctx_, id, c.status, Ms(2000))
                            : st().Sessions().SetSessionStatus(ctx_, id, c.status, Ms(2000));
    ASSERT_TRUE(changed.ok()) << changed.error();
    // True means that the row matched, so it is expected even in the cases where attention keeps
    // its value.
    EXPECT_TRUE(*changed);
    store::Session got = Get(id);
    EXPECT_EQ(got.Status, c.status);
    EXPECT_EQ(got.StatusAt, Ms(2000));
    EXPECT_EQ(got.Attention, c.want_attention);
  }
}

// Walks one session through the conditions of the status writes: the time, the expected status and
// being live. The steps build on each other, so their order matters.
TEST_F(SessionsTest, StatusWritesAreConditional) {
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("s1", "w1", "agent", 1000)).ok());
  ASSERT_TRUE(st().Sessions().SetSessionStatus(ctx_, "s1", "working", Ms(2000)).value());
  // Older than the stored time: ignored. Equal: applies.
  EXPECT_FALSE(st().Sessions().SetSessionStatus(ctx_, "s1", "idle", Ms(1999)).value());
  EXPECT_FALSE(st().Sessions().SetAgentSessionID(ctx_, "s1", "a1", Ms(1999)).value());
  EXPECT_EQ(Get("s1").Status, "working");
  // Equal to the stored time 2000, so it applies. It also raises attention, which the check after
  // the conditional write and the first acknowledgement rely on.
  EXPECT_TRUE(st().Sessions().SetSessionStatus(ctx_, "s1", "waiting", Ms(2000)).value());
  EXPECT_TRUE(st().Sessions().SetAgentSessionID(ctx_, "s1", "a1", Ms(2000)).value());
  EXPECT_EQ(Get("s1").AgentSessionID, "a1");

  // 3000 is late enough, but the stored status is "waiting" and not "working", so the write is
  // excluded. The next line differs only in the expected status and succeeds.
  EXPECT_FALSE(st().Sessions().SetSessionStatusIf(ctx_, "s1", "working", "idle", Ms(3000)).value());
  EXPECT_TRUE(st().Sessions().SetSessionStatusIf(ctx_, "s1", "waiting", "idle", Ms(3000)).value());
  store::Session got = Get("s1");
  EXPECT_EQ(got.Status, "idle");
  EXPECT_TRUE(got.Attention);  // untouched by the conditional form

  EXPECT_TRUE(st().Sessions().AckSession(ctx_, "s1").value());
  // Nothing is left to clear, and as the session exists the answer is false and not an error.
  EXPECT_FALSE(st().Sessions().AckSession(ctx_, "s1").value());

  ASSERT_TRUE(st().Sessions().EndSession(ctx_, "s1", "exited", 0, Ms(4000)).ok());
  EXPECT_FALSE(st().Sessions().SetSessionStatus(ctx_, "s1", "working", Ms(5000)).value());
  // Status "exited" matches and 5000 is later than 4000, so the end time is the one condition that
  // can exclude this write.
  EXPECT_FALSE(st().Sessions().SetSessionStatusIf(ctx_, "s1", "exited", "idle", Ms(5000)).value());
  EXPECT_FALSE(st().Sessions().SetAgentSessionID(ctx_, "s1", "a2", Ms(5000)).value());

  // The time 1 plays no part: with no row for the id, each of these calls reports ErrNotFound.
  EXPECT_EQ(st().Sessions().SetSessionStatus(ctx_, "ghost", "idle", Ms(1)).error(), ErrNotFound);
  EXPECT_EQ(st().Sessions().SetSessionStatusIf(ctx_, "ghost", "idle", "idle", Ms(1)).error(), ErrNotFound);
  EXPECT_EQ(st().Sessions().SetAgentSessionID(ctx_, "ghost", "a", Ms(1)).error(), ErrNotFound);
  EXPECT_EQ(st().Sessions().AckSession(ctx_, "ghost").error(), ErrNotFound);
}

// Ending a session does not touch attention, and acknowledging has no condition on being live, so
// the mark can still be cleared afterwards.
TEST_F(SessionsTest, AckOnEndedSessionWithAttention) {
  store::Session s = NewSession("s1", "w1", "agent");
  s.Attention = true;
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, s).ok());
  ASSERT_TRUE(st().Sessions().EndSession(ctx_, "s1", "exited", std::nullopt, Ms(2000)).ok());
  EXPECT_TRUE(st().Sessions().AckSession(ctx_, "s1").value());
}

// Two more ends follow the first, one with another exit code and one through LoseSession. Both
// succeed, and the values of the first stay, in the usage row too.
TEST_F(SessionsTest, FirstEndWins) {
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("s1", "w1", "agent")).ok());
  ASSERT_TRUE(st().Sessions().EndSession(ctx_, "s1", "exited", 2, Ms(2000)).ok());
  ASSERT_TRUE(st().Sessions().EndSession(ctx_, "s1", "exited", 9, Ms(3000)).ok());
  ASSERT_TRUE(st().Sessions().LoseSession(ctx_, "s1", "vanished", Ms(4000)).ok());
  store::Session got = Get("s1");
  EXPECT_EQ(got.Status, "exited");
  EXPECT_EQ(got.ExitCode, 2);
  EXPECT_EQ(got.EndedAt, Ms(2000));
  EXPECT_EQ(got.StatusAt, Ms(2000));
  // Still empty, since "vanished" came with an end that changed nothing.
  EXPECT_EQ(got.EndReason, "");
  EXPECT_EQ(st().Usage().UsageSession(ctx_, "s1")->EndedAt, Ms(2000));
  EXPECT_EQ(st().Sessions().EndSession(ctx_, "ghost", "exited", 0, Ms(1)), ErrNotFound);
  EXPECT_EQ(st().Sessions().LoseSession(ctx_, "ghost", "restart", Ms(1)), ErrNotFound);
}

TEST_F(SessionsTest, LostSessionsAndReasons) {
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("s1", "w1", "shell")).ok());
  ASSERT_TRUE(st().Sessions().LoseSession(ctx_, "s1", "restart", Ms(2000)).ok());
  store::Session got = Get("s1");
  EXPECT_EQ(got.Status, "lost");
  EXPECT_FALSE(got.ExitCode.has_value());
  EXPECT_EQ(got.EndReason, "restart");
  // The reason "restart" is already stored, so there is no empty one to fill.
  EXPECT_FALSE(st().Sessions().SetLostReason(ctx_, "s1", "vanished").value());

  // Empties the reason directly in the database, which gives a lost session without one.
  RawDB(path_).Exec("UPDATE sessions SET end_reason = '' WHERE id = 's1'");
  EXPECT_TRUE(st().Sessions().SetLostReason(ctx_, "s1", "vanished").value());
  EXPECT_EQ(Get("s1").EndReason, "vanished");
  // False and not ErrNotFound: this call does not tell an unknown id from a row that its condition
  // excluded.
  EXPECT_FALSE(st().Sessions().SetLostReason(ctx_, "ghost", "vanished").value());
}

TEST_F(SessionsTest, ListDeleteAndOutcome) {
  ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, NewWorkspace("w2", "p1")).ok());
  // Created as c, b, a at 300, 200 and 300. The list must give b first for its earlier time, then
  // a before c by id, which neither insertion order nor id alone would produce.
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("c", "w1", "shell", 300)).ok());
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("b", "w2", "shell", 200)).ok());
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("a", "w1", "shell", 300)).ok());
  // Leaves c as the only ended session, so the live filter has one row to drop.
  ASSERT_TRUE(st().Sessions().EndSession(ctx_, "c", "exited", 0, Ms(400)).ok());

  // Reduces a list to its ids in the order returned, so that each check covers selection and
  // ordering at once.
  auto ids = [&](const SessionFilter& f) {
    std::vector<std::string> out;
    auto list = st().Sessions().Sessions(ctx_, f);
    EXPECT_TRUE(list.ok()) << list.error();
    for (const auto& s : *list) out.push_back(s.ID);
    return out;
  };
  EXPECT_EQ(ids({}), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(ids({.WorkspaceID = "", .Live = true}), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ids({.WorkspaceID = "w1", .Live = false}), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids({.WorkspaceID = "w1", .Live = true}), (std::vector<std::string>{"a"}));

  ASSERT_TRUE(st().Sessions().SetRestoreOutcome(ctx_, "a", "fresh").ok());
  EXPECT_EQ(Get("a").RestoreOutcome, "fresh");
  EXPECT_EQ(st().Sessions().SetRestoreOutcome(ctx_, "ghost", "fresh"), ErrNotFound);

  ASSERT_TRUE(st().Sessions().DeleteSession(ctx_, "a").ok());
  EXPECT_EQ(st().Sessions().DeleteSession(ctx_, "a"), ErrNotFound);

  // Writes a command that cannot be decoded. One such row fails the whole list, not just its own
  // entry.
  RawDB(path_).Exec("UPDATE sessions SET command = 'nope' WHERE id = 'b'");
  auto bad = st().Sessions().Sessions(ctx_, {});
  ASSERT_FALSE(bad.ok());
  // The outer prefix comes from the reader and the inner one from ScanSession. Reading the single
  // row gives "get session" as the outer part.
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("scan session: decode command: "));
  EXPECT_THAT(st().Sessions().Session(ctx_, "b").error().message(),
              ::testing::StartsWith("get session: decode command: "));
}

TEST_F(SessionsTest, AgentSessionsOfWorkspaces) {
  ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, NewWorkspace("w2", "p1")).ok());
  ASSERT_TRUE(st().AgentSessions().RecordAgentSession(ctx_, "w1", "claude", "a1", Ms(100)).ok());
  ASSERT_TRUE(st().AgentSessions().RecordAgentSession(ctx_, "w2", "codex", "a2", Ms(300)).ok());
  ASSERT_TRUE(st().AgentSessions().RecordAgentSession(ctx_, "w1", "claude", "a3", Ms(200)).ok());
  // An earlier time still overwrites.
  ASSERT_TRUE(st().AgentSessions().RecordAgentSession(ctx_, "w1", "codex", "a1", Ms(50)).ok());
  EXPECT_TRUE(errs::Is(st().AgentSessions().RecordAgentSession(ctx_, "ghost", "claude", "a", Ms(1)),
                       SQLiteCode(SQLITE_CONSTRAINT_FOREIGNKEY)));

  auto all = st().AgentSessions().AllAgentSessions(ctx_);
  ASSERT_TRUE(all.ok());
  std::vector<std::string> got;
  for (const auto& a : *all) got.push_back(a.WorkspaceID + "/" + a.AgentSessionID + "/" + a.Agent);
  // Latest time first: a2 at 300, a3 at 200, and a1 last because its time fell from 100 to 50.
  EXPECT_EQ(got, (std::vector<std::string>{"w2/a2/codex", "w1/a3/claude", "w1/a1/codex"}));
  auto one = st().AgentSessions().AgentSessions(ctx_, "w1");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 2u);
  EXPECT_EQ((*one)[0].AgentSessionID, "a3");
  EXPECT_EQ((*one)[1].UpdatedAt, Ms(50));
}

// A workspace without a layout gives ErrNotFound, a second write replaces the first, and an
// unknown workspace is refused by the foreign key.
TEST_F(SessionsTest, Layouts) {
  EXPECT_EQ(st().Layouts().Layout(ctx_, "w1").error(), ErrNotFound);
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", R"({"schema":1})").ok());
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", R"({"schema":1,"focus":"x"})").ok());
  EXPECT_EQ(st().Layouts().Layout(ctx_, "w1").value(), R"({"schema":1,"focus":"x"})");
  EXPECT_THAT(st().Layouts().SetLayout(ctx_, "ghost", "{}").message(),
              ::testing::Eq("set layout: FOREIGN KEY constraint failed"));
}

TEST_F(SessionsTest, Settings) {
  auto empty = st().Settings().Settings(ctx_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(st().Settings().PutSetting(ctx_, "plans.claude.price", "100").ok());
  // Sets the time back to 1, so that the next write of the same key can be seen to renew it
  // without waiting for the clock.
  RawDB(path_).Exec("UPDATE settings SET updated_at = 1");
  ASSERT_TRUE(st().Settings().PutSetting(ctx_, "plans.claude.price", "200").ok());
  ASSERT_TRUE(st().Settings().PutSetting(ctx_, "restore_after_restart", "true").ok());
  EXPECT_GT(RawDB(path_).Int("SELECT updated_at FROM settings WHERE key = 'plans.claude.price'"), 1);
  ASSERT_TRUE(st().Settings().DeleteSetting(ctx_, "restore_after_restart").ok());
  // Deleting a key that does not exist is not an error, unlike deleting an unknown session.
  ASSERT_TRUE(st().Settings().DeleteSetting(ctx_, "absent").ok());
  EXPECT_EQ(st().Settings().Settings(ctx_).value(), (std::map<std::string, std::string>{{"plans.claude.price", "200"}}));
}

}  // namespace
}  // namespace corvane::store
