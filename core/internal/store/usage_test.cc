/*
 * Exercises the transcript, usage and plan tables against a real database file. Tests write
 * through the store and read back either through it or through RawDB, which opens the file by path
 * and shows stored columns directly. The fixture fixes the device, inode and commit time, so
 * expected strings can be spelled out in full. Many expectations turn on the edges: half-open
 * periods, ties in time, repeated keys, and failures late in a transaction that must leave nothing
 * behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"

namespace corvane::store {
namespace {

using testing::Ms;
using testing::NewSession;
using testing::NewWorkspace;
using testing::RawDB;
using testing::StoreTest;

// The base set-up has to run before Seed, which fills the store it opens. The tests below count on
// a project p1 and a workspace w1 being there.
class UsageTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Seed();
  }

  // A commit needs a registered path, so most transcript tests start here. A failed ASSERT in a
  // helper ends the helper alone; the test goes on and is reported as failed.
  void Register(const std::string& path) {
    TranscriptFile f;
    f.Path = path;
    f.Agent = "claude";
    f.AgentSessionID = "conv";
    ASSERT_TRUE(st().Transcripts().RegisterTranscript(ctx_, f).value());
  }

  // Commits at time 5000 with device 1 and inode 2, which is where the @5000 in the health strings
  // comes from.
  errs::Result<int64_t> Commit(const std::vector<UsageResponse>& rs, const std::vector<HealthDelta>& ds,
                               int64_t offset = 100, const std::string& path = "/t.jsonl") {
    return st().Transcripts().CommitTranscriptRead(ctx_, path, 1, 2, offset, R"({"line":3})", rs, ds, Ms(5000));
  }

  // Renders the health table as agent/version:lines,skipped,responses@last_at, rows joined by
  // spaces. The inner query sorts the rows before they are joined. With an empty table
  // group_concat gives NULL, which shows up as <null>.
  std::string Health() {
    RawDB raw(path_);
    return raw.Text(
        "SELECT group_concat(agent || '/' || version || ':' || lines_read || ',' || lines_skipped || ','"
        " || responses || '@' || last_at, ' ') FROM (SELECT * FROM usage_health ORDER BY agent, version)");
  }
};

// Puts the same number into three token counts, so a test that needs them to differ changes one
// afterwards.
UsageResponse Response(const std::string& key, const std::string& version, int64_t at_ms, int64_t tokens) {
  UsageResponse u;
  u.DedupeKey = key;
  u.Agent = "claude";
  u.AgentSessionID = "conv";
  u.Model = "model";
  u.At = Ms(at_ms);
  u.Input = tokens;
  u.Output = tokens;
  u.CacheRead = tokens;
  u.Version = version;
  return u;
}

TEST_F(UsageTest, RegisterTranscriptOnce) {
  TranscriptFile f;
  f.Path = "/t.jsonl";
  f.Agent = "claude";
  f.AgentSessionID = "conv";
  f.WorkspaceID = "w1";
  // Both ids have the top bit set and would be negative as signed integers; they must survive the
  // signed column.
  f.Dev = uint64_t{1} << 63;
  f.Ino = ~uint64_t{0};
  ASSERT_TRUE(st().Transcripts().RegisterTranscript(ctx_, f).value());
  EXPECT_EQ(RawDB(path_).Text("SELECT state FROM transcript_files"), "{}");

  // The second registration differs in workspace, offset and state, so any of them leaking into
  // the stored row would be seen below.
  TranscriptFile again = f;
  again.WorkspaceID = "w9";
  again.Offset = 50;
  again.State = R"({"x":1})";
  EXPECT_FALSE(st().Transcripts().RegisterTranscript(ctx_, again).value());

  auto got = st().Transcripts().Transcripts(ctx_, "conv");
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].WorkspaceID, "w1");
  EXPECT_EQ((*got)[0].Offset, 0);
  EXPECT_EQ((*got)[0].State, "{}");
  EXPECT_EQ((*got)[0].Dev, uint64_t{1} << 63);
  EXPECT_EQ((*got)[0].Ino, ~uint64_t{0});
  EXPECT_TRUE(st().Transcripts().Transcripts(ctx_, "other")->empty());
  EXPECT_EQ(st().Transcripts().AllTranscripts(ctx_)->size(), 1u);
}

TEST_F(UsageTest, CommitStoresResponsesPositionAndHealth) {
  Register("/t.jsonl");
  // Two new responses of 1.0 and one of 2.0, with a delta for 1.0 alone.
  auto n = Commit({Response("r1", "1.0", 10, 5), Response("r2", "1.0", 20, 5), Response("r3", "2.0", 30, 5)},
                  {{"claude", "1.0", 40, 2}});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 3);
  // Version 2.0 had responses but no delta: it still counts them.
  EXPECT_EQ(Health(), "claude/1.0:40,2,2@5000 claude/2.0:0,0,1@5000");
  auto t = st().Transcripts().AllTranscripts(ctx_);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)[0].Offset, 100);
  EXPECT_EQ((*t)[0].Dev, 1u);
  EXPECT_EQ((*t)[0].Ino, 2u);
  EXPECT_EQ((*t)[0].State, R"({"line":3})");
  EXPECT_EQ(RawDB(path_).Int("SELECT updated_at FROM transcript_files"), 5000);

  // The same response again only raises counts and adds no health count;
  // a new one after it in the same commit is stored with its own values.
  UsageResponse again = Response("r1", "1.0", 10, 3);
  // Input 3 is below the stored 5 and output 9 above it, so one commit shows both sides of the
  // maximum.
  again.Output = 9;
  UsageResponse next = Response("r4-with-a-longer-key", "1.0", 50, 7);
  next.Model = "another-model";
  n = Commit({again, next}, {{"claude", "1.0", 1, 0}}, 200);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1);
  // 1.0 goes from 40 to 41 lines and from 2 to 3 responses: r4 counts, the repeated r1 does not.
  // 2.0 is untouched.
  EXPECT_EQ(Health(), "claude/1.0:41,2,3@5000 claude/2.0:0,0,1@5000");
  auto rs = st().Transcripts().UsageResponses(ctx_, Ms(0), Ms(100));
  ASSERT_TRUE(rs.ok());
  ASSERT_EQ(rs->size(), 4u);
  EXPECT_EQ((*rs)[0].Input, 5);
  EXPECT_EQ((*rs)[0].Output, 9);
  // The version is not stored with a response, so it comes back empty.
  EXPECT_EQ((*rs)[0].Version, "");
  // The rows come by time, 10, 20, 30 and 50, so r4 is the last.
  EXPECT_EQ((*rs)[3].DedupeKey, "r4-with-a-longer-key");
  EXPECT_EQ((*rs)[3].Model, "another-model");
  EXPECT_EQ((*rs)[3].Input, 7);
}

TEST_F(UsageTest, TwoDeltasOfOneVersion) {
  Register("/t.jsonl");
  // Lines add up, 5 + 7 = 12, while the one new response goes to the first delta and is not
  // counted again for the second.
  ASSERT_EQ(
      Commit({Response("r1", "1.0", 10, 1)}, {{"claude", "1.0", 5, 0}, {"claude", "1.0", 7, 1}}).value(), 1);
  EXPECT_EQ(Health(), "claude/1.0:12,1,1@5000");
}

TEST_F(UsageTest, EmptyCommitMovesThePosition) {
  Register("/t.jsonl");
  // A chunk without responses must still move the offset, or it would be read again.
  ASSERT_EQ(Commit({}, {}, 4096).value(), 0);
  EXPECT_EQ(st().Transcripts().AllTranscripts(ctx_)->at(0).Offset, 4096);
}

TEST_F(UsageTest, CommitForUnknownPathStoresNothing) {
  // The response is inserted before the position update finds no row, so the empty tables below
  // show that the insert was undone.
  auto n = Commit({Response("r1", "1.0", 10, 1)}, {{"claude", "1.0", 1, 0}}, 100, "/unknown");
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(errs::Is(n.error(), ErrNotFound));
  EXPECT_EQ(n.error().message(), "update transcript cursor: store: not found");
  EXPECT_EQ(RawDB(path_).Int("SELECT count(*) FROM usage_responses"), 0);
  EXPECT_EQ(Health(), "<null>");
}

TEST_F(UsageTest, FailureAtHealthStepKeepsNothing) {
  Register("/t.jsonl");
  // The trigger makes the health insert fail, which comes after the responses and the position
  // have been written in the same transaction.
  RawDB(path_).Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON usage_health BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto n = Commit({Response("r1", "1.0", 10, 1)}, {{"claude", "1.0", 1, 0}});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "record usage health: refused");
  RawDB raw(path_);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM usage_responses"), 0);
  // Still 0, not the 100 that was passed, so the chunk can be read again.
  EXPECT_EQ(raw.Int("SELECT read_offset FROM transcript_files"), 0);
}

TEST_F(UsageTest, ScanResponsesInPeriod) {
  Register("/t.jsonl");
  // The scan reads each row into the last one's storage: a long value
  // before a short or empty one must leave nothing behind.
  UsageResponse b = Response("b", "1", 1000, 1);
  b.Model = "claude-sonnet-4-5-20250929-with-a-long-name";
  b.Speed = "priority";
  b.ProjectID = "p1";
  // Inserted out of order on purpose. In the period 1000 to 2000, a and b tie at 1000 and go by
  // key, c follows at 1500, d at 2000 is past the open end and e at 999 is before the start.
  ASSERT_TRUE(Commit({b, Response("a", "1", 1000, 1), Response("c", "1", 1500, 1), Response("d", "1", 2000, 1),
                      Response("e", "1", 999, 1)},
                     {})
                  .ok());
  std::vector<std::string> seen;
  errs::Error stop = errs::New("enough");
  errs::Error err = st().Transcripts().ScanUsageResponses(ctx_, Ms(1000), Ms(2000), [&](const UsageResponse& u) {
    seen.push_back(u.DedupeKey);
    // Stops at the second row, so c must not be visited.
    return seen.size() == 2 ? stop : errs::Error();
  });
  // The visitor's own error comes back, without a wrapper around it.
  EXPECT_EQ(err, stop);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  auto all = st().Transcripts().UsageResponses(ctx_, Ms(1000), Ms(2000));
  ASSERT_TRUE(all.ok());
  std::vector<std::string> rows;
  for (const auto& u : *all) rows.push_back(u.DedupeKey + " " + u.Model + " " + u.Speed + " " + u.ProjectID);
  // a and c end in two spaces because their speed and project are empty. c is read right after the
  // long b, so it would show any text left over.
  EXPECT_EQ(rows, (std::vector<std::string>{"a model  ", "b claude-sonnet-4-5-20250929-with-a-long-name priority p1",
                                            "c model  "}));
}

TEST_F(UsageTest, UsageSessionsOverlapThePeriod) {
  RawDB raw(path_);
  // One row for each edge of the period 1000 to 2000: created at its end, ended at its start,
  // still running, fully inside, and ended just 1 past the start. The first two must be missing.
  raw.Exec(
      "INSERT INTO usage_sessions VALUES"
      " ('at-to', 'w1', 'p1', 'claude', 2000, NULL),"
      " ('ended-at-from', 'w1', 'p1', 'claude', 100, 1000),"
      " ('running', 'w1', 'p1', 'claude', 50, NULL),"
      " ('inside', 'w1', 'p1', 'codex', 1200, 1300),"
      " ('across', 'w1', 'p1', 'codex', 900, 1001)");
  auto got = st().Usage().UsageSessions(ctx_, Ms(1000), Ms(2000));
  ASSERT_TRUE(got.ok()) << got.error();
  std::vector<std::string> ids;
  for (const auto& u : *got) ids.push_back(u.SessionID);
  // By creation time: 50, 900, 1200.
  EXPECT_EQ(ids, (std::vector<std::string>{"running", "across", "inside"}));
  EXPECT_EQ(st().Usage().UsageSession(ctx_, "ghost").error(), ErrNotFound);
}

TEST_F(UsageTest, StatusesInChunks) {
  std::vector<std::string> ids;
  // Gives s1000 to s2000, read in chunks that start at s1000, s1500 and s2000; the last holds a
  // single id.
  for (int i = 0; i < 1001; i++) ids.push_back("s" + std::to_string(1000 + i));
  // Rows for the first id of every chunk, and two with equal times.
  ASSERT_TRUE(st().Usage().RecordUsageStatus(ctx_, "s2000", "working", false, Ms(30)).ok());
  ASSERT_TRUE(st().Usage().RecordUsageStatus(ctx_, "s1500", "idle", true, Ms(20)).ok());
  ASSERT_TRUE(st().Usage().RecordUsageStatus(ctx_, "s1000", "prompt", false, Ms(10)).ok());
  // Same session and time as the line before, so the expected prompt before working can come from
  // insertion order alone.
  ASSERT_TRUE(st().Usage().RecordUsageStatus(ctx_, "s1000", "working", false, Ms(10)).ok());
  ASSERT_TRUE(st().Usage().RecordUsageStatus(ctx_, "s1000", "idle", false, Ms(5)).ok());
  ASSERT_TRUE(st().Usage().RecordUsageStatus(ctx_, "s1000", "idle", false, Ms(99)).ok());  // at the end: excluded
  ASSERT_TRUE(st().Usage().RecordUsageStatus(ctx_, "other", "idle", false, Ms(1)).ok());

  auto got = st().Usage().UsageStatuses(ctx_, ids, Ms(99));
  ASSERT_TRUE(got.ok()) << got.error();
  std::vector<std::string> rows;
  for (const auto& s : *got) {
    rows.push_back(s.SessionID + ":" + s.Status + "@" + std::to_string(s.At.UnixMilli()) +
                   (s.TurnEnd ? "!" : ""));
  }
  // The row at 99 is missing because the end is exclusive, and so is the one of a session that was
  // not asked for. The exclamation mark shows a turn end.
  EXPECT_EQ(rows, (std::vector<std::string>{"s1000:idle@5", "s1000:prompt@10", "s1000:working@10",
                                            "s1500:idle@20!", "s2000:working@30"}));
  EXPECT_TRUE(st().Usage().UsageStatuses(ctx_, {}, Ms(99))->empty());
}

TEST_F(UsageTest, AgentConversationWindows) {
  ASSERT_TRUE(st().Usage().RecordUsageAgentSession(ctx_, "s1", "claude", "conv", Ms(500)).ok());
  // An earlier time and another agent for a known pair: the window must grow backwards to 100,
  // while the agent stays claude.
  ASSERT_TRUE(st().Usage().RecordUsageAgentSession(ctx_, "s1", "codex", "conv", Ms(100)).ok());
  ASSERT_TRUE(st().Usage().RecordUsageAgentSession(ctx_, "s1", "codex", "conv", Ms(900)).ok());
  ASSERT_TRUE(st().Usage().RecordUsageAgentSession(ctx_, "s0", "claude", "conv", Ms(700)).ok());
  ASSERT_TRUE(st().Usage().RecordUsageAgentSession(ctx_, "s2", "claude", "a-other", Ms(1)).ok());
  auto got = st().Usage().UsageAgentSessions(ctx_, "conv");
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].SessionID, "s1");
  EXPECT_EQ((*got)[0].Agent, "claude");
  EXPECT_EQ((*got)[0].FirstAt, Ms(100));
  EXPECT_EQ((*got)[0].LastAt, Ms(900));
  // s0 comes second although its id is smaller, because the first time decides before the session
  // id: 100 against 700.
  EXPECT_EQ((*got)[1].SessionID, "s0");
  auto all = st().Usage().AllUsageAgentSessions(ctx_);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  // Across conversations the agent session id sorts first, so a-other leads.
  EXPECT_EQ((*all)[0].AgentSessionID, "a-other");
}

TEST_F(UsageTest, NamesOfLiveAndRemovedThings) {
  store::Workspace archived = NewWorkspace("w2", "p1");
  archived.ArchivedAt = Ms(1);
  archived.Title = "Shelf";
  ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, archived).ok());
  // This leaves a recorded name for a workspace that is still live; the list below must show w2
  // once, from its live row.
  auto project = st().Usage().RecordUsageWorkspace(ctx_, "w2");
  ASSERT_TRUE(project.ok()) << project.error();
  EXPECT_EQ(*project, "p1");
  EXPECT_EQ(st().Usage().RecordUsageWorkspace(ctx_, "ghost").error(), ErrNotFound);

  store::Workspace gone = NewWorkspace("w3", "p1");
  ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, gone).ok());
  // The test does not record w3 itself, yet its name is expected below: the workspace calls of the
  // store must have kept it.
  ASSERT_TRUE(st().Workspaces().DeleteWorkspace(ctx_, "w3").ok());

  auto names = st().Usage().UsageNames(ctx_);
  ASSERT_TRUE(names.ok()) << names.error();
  std::vector<std::string> got;
  for (const auto& n : *names) {
    got.push_back(n.ID + ":" + n.Kind + ":" + n.Name + ":" + n.ProjectID + (n.Removed ? ":removed" : "") +
                  (n.Archived ? ":archived" : ""));
  }
  // UsageNames promises no order, so the lines are sorted before they are compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got,
            (std::vector<std::string>{"p1:project:Project:", "w1:workspace:w1-name:p1",
                                      "w2:workspace:Shelf:p1:archived", "w3:workspace:w3-name:p1:removed"}));
}

TEST_F(UsageTest, HealthImportsAndPlans) {
  EXPECT_FALSE(st().Plans().UsageImported(ctx_).value());
  ASSERT_TRUE(st().Plans().RecordUsageImport(ctx_, Ms(1), 3, 4).ok());
  EXPECT_TRUE(st().Plans().UsageImported(ctx_).value());

  ASSERT_TRUE(st().Plans().RecordPlan(ctx_, {"claude", "pro", 20, Ms(100)}).ok());
  ASSERT_TRUE(st().Plans().RecordPlan(ctx_, {"claude", "pro", 20, Ms(200)}).ok());  // same as latest: nothing
  ASSERT_TRUE(st().Plans().RecordPlan(ctx_, {"codex", "plus", 20, Ms(50)}).ok());
  ASSERT_TRUE(st().Plans().RecordPlan(ctx_, {"claude", "max", 100, Ms(300)}).ok());
  // Equal to the first plan but not to the latest, max, so it is a change and gets its own entry.
  ASSERT_TRUE(st().Plans().RecordPlan(ctx_, {"claude", "pro", 20, Ms(400)}).ok());  // older values, not latest
  // A price that is not a number is refused with a message, and no plan named odd appears in the
  // list below.
  EXPECT_EQ(st().Plans().RecordPlan(ctx_, {"claude", "odd", NAN, Ms(500)}).message(),
            "record plan: price is not a number");
  auto plans = st().Plans().PlanChanges(ctx_);
  ASSERT_TRUE(plans.ok()) << plans.error();
  std::vector<std::string> got;
  for (const auto& p : *plans)
    got.push_back(p.Agent + ":" + p.Name + "@" + std::to_string(p.From.UnixMilli()));
  // The changes come by their start time, not in the order they were recorded: codex at 50 leads.
  EXPECT_EQ(
      got, (std::vector<std::string>{"codex:plus@50", "claude:pro@100", "claude:max@300", "claude:pro@400"}));

  Register("/t.jsonl");
  // Three commits without responses, at times 10, 20 and 5, give one health row per agent and
  // version.
  ASSERT_TRUE(
      st().Transcripts().CommitTranscriptRead(ctx_, "/t.jsonl", 0, 0, 1, "", {}, {{"claude", "1", 1, 0}}, Ms(10)).ok());
  ASSERT_TRUE(
      st().Transcripts().CommitTranscriptRead(ctx_, "/t.jsonl", 0, 0, 2, "", {}, {{"claude", "2", 1, 0}}, Ms(20)).ok());
  ASSERT_TRUE(
      st().Transcripts().CommitTranscriptRead(ctx_, "/t.jsonl", 0, 0, 3, "", {}, {{"codex", "9", 1, 0}}, Ms(5)).ok());
  auto health = st().Plans().UsageHealth(ctx_);
  ASSERT_TRUE(health.ok()) << health.error();
  std::vector<std::string> rows;
  for (const auto& h : *health) rows.push_back(h.Agent + "/" + h.Version);
  // For claude, version 2, seen at 20, comes before version 1, seen at 10.
  EXPECT_EQ(rows, (std::vector<std::string>{"claude/2", "claude/1", "codex/9"}));
}

}  // namespace
}  // namespace corvane::store
