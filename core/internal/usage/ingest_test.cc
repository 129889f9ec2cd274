/*
 * Runs a real Ingester against a store and transcript files in a temporary folder, with a
 * two-worker task loop in place of the daemon's. A test records sessions, writes transcripts,
 * starts the ingester and feeds it hooks or imports, then polls the stored rows, because hooks are
 * served later on the workers. Stopping has to end the context before the loop, and a restart is
 * possible only after that. The last test needs no store and checks the health warnings from plain
 * rows.
 */
#include "core/internal/usage/ingest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/ctx/timer_service.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/usage/health.h"

namespace corvane::usage {
namespace {

using store::testing::NewProject;
using store::testing::NewSession;
using store::testing::NewWorkspace;

// One Claude Code response line, as the agent writes it.
std::string ClaudeLine(const std::string& id, clock::Time at, int64_t input, int64_t output) {
  // Doubled braces come out as single ones, so the six after the last placeholder close usage,
  // message and the line itself. The id goes into both requestId and message.id, which keeps
  // responses with different ids apart. The caller adds the line end.
  return fmt::format(
      R"({{"type":"assistant","timestamp":"{}","requestId":"req_{}","version":"2.1.3","message":{{"id":"{}",)"
      R"("model":"claude-sonnet-4-5","usage":{{"input_tokens":{},"output_tokens":{}}}}}}})",
      clock::FormatRFC3339Nano(at), id, id, input, output);
}

// Keeps the log lines, for the tests that look at them.
struct Lines {
  std::mutex mu;
  std::string text;
  // The sink captures this, so the Lines object must outlive each logger made from it. It locks
  // because workers log while the test thread reads.
  log::Logger Logger() {
    return log::Logger(
        [this](std::string_view line) {
          std::lock_guard lock(mu);
          text += line;
        },
        log::Level::kDebug);
  }
  std::string Get() {
    std::lock_guard lock(mu);
    return text;
  }
};

// Members are destroyed in reverse order: the task loop goes first, then the ingester, and only
// then the log lines, roots and store that the ingester's config points to.
class IngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = store::Store::Open(ctx_, dir_ / "corvane.db");
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    // Project, workspace and session are created from the outside in, since each names its parent
    // by id.
    ASSERT_TRUE(st_().Projects().CreateProject(ctx_, NewProject("p1", "Project", "/src/p1")).ok());
    ASSERT_TRUE(st_().Workspaces().CreateWorkspace(ctx_, NewWorkspace("w1", "p1")).ok());
    store::Session s = NewSession("s1", "w1", "agent");
    s.CreatedAt = base_;
    ASSERT_TRUE(st_().Sessions().CreateSession(ctx_, s).ok());
    roots_ = {dir_.Mkdir("claude/projects"), dir_.Mkdir("codex")};
  }

  void TearDown() override { Stop(); }

  store::Store& st_() { return *store_; }

  // A sweep of zero selects the 60 s default, so tests that leave it out do not depend on sweeps.
  // The short debounce replaces the default 2 s wait after a stop. A second call destroys the
  // earlier ingester at emplace, so Stop must have run before it.
  void Start(clock::Duration debounce = std::chrono::milliseconds(50), clock::Duration sweep = {}) {
    IngestConfig cfg;
    cfg.Store = &*store_;
    // Called at each use, so it reads the fixture's current roots and needs the fixture alive.
    cfg.Roots = [this] { return roots_; };
    cfg.Log = lines_.Logger();
    cfg.Debounce = debounce;
    cfg.Sweep = sweep;
    ing_.emplace(std::move(cfg));
    auto [c, cancel] = ctx::WithCancel(ctx_);
    cancel_ = cancel;
    tasks_ = std::move(*loop::TaskLoop::Start(2));
    ing_->Start(c, *tasks_);
  }

  // The context ends first, so the ingester can finish its last step while the loop still has
  // workers. Tests that stop by themselves come through here again at TearDown.
  void Stop() {
    cancel_();
    if (tasks_) tasks_->Stop();
  }

  // Ends every line with a newline and names the file after the agent session id: "conv" becomes
  // conv.jsonl, matching the AgentSessionID that Event sets.
  std::string Transcript(const std::string& id, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return dir_.Write("claude/projects/-src-p1/" + id + ".jsonl", text);
  }

  hooks::Event Event(const std::string& name, const std::string& path) {
    hooks::Event e;
    e.Session = "s1";
    e.Agent = "claude";
    e.Event = name;
    e.AgentSessionID = "conv";
    e.TranscriptPath = path;
    e.Time = base_;
    return e;
  }

  store::Session Session() { return NewSession("s1", "w1", "agent"); }

  // The window of a day on either side of base_ covers every timestamp used here. A failed query
  // is reported but yields no rows, so it can be called inside a polling condition.
  std::vector<store::UsageResponse> Rows() {
    auto rows = st_().Transcripts().UsageResponses(ctx_, base_.Add(-std::chrono::hours(24)), base_.Add(std::chrono::hours(24)));
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows.ok() ? *rows : std::vector<store::UsageResponse>{};
  }

  testsupport::TempDir dir_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<store::Store> store_;
  Roots roots_;
  // The start of the previous full hour: at 14:25 UTC this is 13:00. Lines stamped a minute after
  // it are therefore still in the past, and all lines are well within the 30-day import window.
  clock::Time base_ = clock::Now().Truncate(std::chrono::hours(1)).Add(-std::chrono::hours(1));
  Lines lines_;
  std::optional<Ingester> ing_;
  ctx::CancelFunc cancel_;
  std::unique_ptr<loop::TaskLoop> tasks_;
};

TEST_F(IngestTest, StopHookStoresAttributedResponses) {
  ASSERT_TRUE(st_().Usage().RecordUsageAgentSession(ctx_, "s1", "claude", "conv", base_).ok());
  // m1 lies 90 s before the recorded start of the agent session, inside the two minutes of kSkew,
  // so it still belongs to s1.
  std::string path = Transcript("conv", {ClaudeLine("m1", base_.Add(-std::chrono::seconds(90)), 10, 20),
                                         ClaudeLine("m2", base_.Add(std::chrono::seconds(30)), 1, 2)});
  Start();
  ing_->Hook(Event("Stop", path), Session());
  ASSERT_TRUE(testsupport::WaitUntil("two rows", [&] { return Rows().size() == 2; }));
  for (const store::UsageResponse& r : Rows()) {
    EXPECT_EQ(r.SessionID, "s1");
    EXPECT_EQ(r.WorkspaceID, "w1");
    EXPECT_EQ(r.ProjectID, "p1");
    EXPECT_FALSE(r.Imported);
    EXPECT_EQ(r.Agent, "claude");
    EXPECT_EQ(r.AgentSessionID, "conv");
  }
  // A line appended later is read after the next stop, and only it.
  testsupport::WriteFile(path, testsupport::ReadFile(path) + ClaudeLine("m3", base_, 5, 5) + "\n");
  ing_->Hook(Event("Stop", path), Session());
  ASSERT_TRUE(testsupport::WaitUntil("three rows", [&] { return Rows().size() == 3; }));
  auto health = st_().Plans().UsageHealth(ctx_);
  ASSERT_TRUE(health.ok());
  ASSERT_EQ(health->size(), 1u);
  // Shows that the second read began at the cursor: 2 lines and then 1 make 3, while a reread from
  // the top would have counted 2 + 3 = 5. The row count alone could not tell, as repeated
  // responses are not stored twice.
  EXPECT_EQ((*health)[0].Lines, 3);
  EXPECT_EQ((*health)[0].Responses, 3);
}

TEST_F(IngestTest, EventsWithoutSessionOrOutsideRootAreNotRegistered) {
  std::string outside = dir_.Write("elsewhere/conv.jsonl", ClaudeLine("m1", base_, 1, 1) + "\n");
  Start();
  // This path is valid and inside the root, so only the missing agent session id keeps it out.
  // Such an event is ignored without a log line, which is why two drops are awaited below for
  // three hooks.
  hooks::Event no_id = Event("Stop", Transcript("conv", {ClaudeLine("m1", base_, 1, 1)}));
  no_id.AgentSessionID.clear();
  ing_->Hook(no_id, Session());
  ing_->Hook(Event("Stop", outside), Session());
  hooks::Event other = Event("Stop", Transcript("conv", {ClaudeLine("m1", base_, 1, 1)}));
  other.Agent = "gemini";
  ing_->Hook(other, Session());
  // Waiting for both log lines proves that the bad events were handled. Without it, the check for
  // an empty file table could pass before any step had run.
  ASSERT_TRUE(testsupport::WaitUntil("two drops logged", [&] {
    std::string log = lines_.Get();
    size_t first = log.find("transcript path dropped");
    return first != std::string::npos && log.find("transcript path dropped", first + 1) != std::string::npos;
  }));
  auto files = st_().Transcripts().AllTranscripts(ctx_);
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->empty());
  std::string log = lines_.Get();
  // The path must not appear anywhere in the log, while the reason for the drop must.
  EXPECT_EQ(log.find(outside), std::string::npos) << log;
  EXPECT_NE(log.find("transcript path is outside its root"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown agent"), std::string::npos) << log;
}

TEST_F(IngestTest, ImportedFileGetsItsWorkspaceOutsideEveryWindow) {
  // The two records serve different ends: this one ties responses to session s1 from base_ on, the
  // next ties the conversation to workspace w1.
  ASSERT_TRUE(st_().Usage().RecordUsageAgentSession(ctx_, "s1", "claude", "conv", base_).ok());
  ASSERT_TRUE(st_().AgentSessions().RecordAgentSession(ctx_, "w1", "claude", "conv", base_).ok());
  // "early" is 3 minutes before base_, beyond the 2-minute skew, so no session claims it and it
  // keeps only the workspace. "inside" gets both.
  Transcript("conv", {ClaudeLine("early", base_.Add(-std::chrono::minutes(3)), 1, 1),
                      ClaudeLine("inside", base_.Add(std::chrono::minutes(1)), 1, 1)});
  Start();
  // The first start imports the earlier session by itself.
  ASSERT_TRUE(testsupport::WaitUntil("imported", [&] { return Rows().size() == 2; }));
  for (const store::UsageResponse& r : Rows()) {
    if (r.DedupeKey.find("early") != std::string::npos) {
      EXPECT_EQ(r.SessionID, "");
      EXPECT_TRUE(r.Imported);
    } else {
      EXPECT_EQ(r.SessionID, "s1");
      EXPECT_FALSE(r.Imported);
    }
    EXPECT_EQ(r.WorkspaceID, "w1");
    EXPECT_EQ(r.ProjectID, "p1");
  }
  auto again = ing_->Import(ctx_);
  ASSERT_TRUE(again.ok()) << again.error();
  // Files counts transcripts found, even if known already, whereas Responses counts new rows only;
  // a repeated import therefore gives 1 and 0.
  EXPECT_EQ(again->Files, 1);
  EXPECT_EQ(again->Responses, 0);
}

TEST_F(IngestTest, ImportSkipsDeletedWorkspacesAndStopsWithTheTask) {
  ASSERT_TRUE(st_().Workspaces().CreateWorkspace(ctx_, NewWorkspace("w2", "p1")).ok());
  ASSERT_TRUE(st_().AgentSessions().RecordAgentSession(ctx_, "w2", "claude", "gone", base_).ok());
  Transcript("gone", {ClaudeLine("g1", base_, 1, 1)});
  // Deleted only after its agent session was recorded, and the transcript stays on disk, so the
  // import has to leave it out because of the workspace.
  ASSERT_TRUE(st_().Workspaces().DeleteWorkspace(ctx_, "w2").ok());
  ASSERT_TRUE(st_().AgentSessions().RecordAgentSession(ctx_, "w1", "claude", "conv", base_).ok());
  Transcript("conv", {ClaudeLine("c1", base_, 1, 1), ClaudeLine("c2", base_, 1, 1)});
  Start();
  // The import made at start may already have stored the rows, so the test checks the file count
  // and the table but not Responses.
  auto res = ing_->Import(ctx_);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->Files, 1);
  EXPECT_EQ(Rows().size(), 2u);
  for (const store::UsageResponse& r : Rows()) EXPECT_EQ(r.AgentSessionID, "conv");

  Stop();
  // ctx_ never ends, so this call returns only because a stopped ingester refuses imports at once.
  auto stopped = ing_->Import(ctx_);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "usage ingester stopped");
  EXPECT_TRUE(errs::Is(stopped.error(), ErrStopped));
}

TEST_F(IngestTest, UnreadableStateRereadsWithoutCountingTwice) {
  ASSERT_TRUE(st_().Usage().RecordUsageAgentSession(ctx_, "s1", "claude", "conv", base_).ok());
  std::string path = Transcript("conv", {ClaudeLine("m1", base_, 10, 20), ClaudeLine("m2", base_, 1, 2)});
  Start();
  ing_->Hook(Event("Stop", path), Session());
  ASSERT_TRUE(testsupport::WaitUntil("two rows", [&] { return Rows().size() == 2; }));
  // The ingester must be at rest before the raw connection changes its stored state, or a late
  // commit could overwrite the damaged value.
  Stop();

  store::testing::RawDB raw(dir_ / "corvane.db");
  raw.Exec("UPDATE transcript_files SET state = 'not json'");
  testsupport::WriteFile(path, testsupport::ReadFile(path) + ClaudeLine("m3", base_, 5, 5) + "\n");
  ing_.reset();
  Start();  // the catch-up reads every known file
  ASSERT_TRUE(testsupport::WaitUntil("three rows", [&] { return Rows().size() == 3; }));
  int64_t input = 0;
  for (const store::UsageResponse& r : Rows()) input += r.Input;
  // 10 + 1 + 5 = 16. Adding m1 and m2 a second time during the reread would give 27.
  EXPECT_EQ(input, 16);
}

TEST_F(IngestTest, SessionWithTwoStopsIsReadOnceAfterTheLast) {
  ASSERT_TRUE(st_().Usage().RecordUsageAgentSession(ctx_, "s1", "claude", "conv", base_).ok());
  std::string path = Transcript("conv", {ClaudeLine("m1", base_, 1, 1)});
  // The 400 ms debounce leaves room for all three hooks to be queued before the read falls due.
  Start(std::chrono::milliseconds(400));
  ing_->Hook(Event("UserPromptSubmit", path), Session());
  ing_->Hook(Event("Stop", path), Session());
  ing_->Hook(Event("Stop", path), Session());
  ASSERT_TRUE(testsupport::WaitUntil("one row", [&] { return Rows().size() == 1; }));
}

TEST_F(IngestTest, WorkingSessionIsSweptUntilItStops) {
  ASSERT_TRUE(st_().Usage().RecordUsageAgentSession(ctx_, "s1", "claude", "conv", base_).ok());
  std::string path = Transcript("conv", {ClaudeLine("m1", base_, 1, 1)});
  // With no stop hook and a 30 s debounce, the line appended later is left to the 50 ms sweep.
  Start(std::chrono::seconds(30), std::chrono::milliseconds(50));
  ing_->Hook(Event("PreToolUse", path), Session());
  ASSERT_TRUE(testsupport::WaitUntil("the first sweep", [&] { return Rows().size() == 1; }));
  testsupport::WriteFile(path, testsupport::ReadFile(path) + ClaudeLine("m2", base_, 1, 1) + "\n");
  ASSERT_TRUE(testsupport::WaitUntil("a later sweep", [&] { return Rows().size() == 2; }));
}

// An import or hook queued while the task is between its queue checks
// must still be served: nothing else would wake the task for it.
TEST_F(IngestTest, WhatIsQueuedDuringAStepIsServed) {
  ASSERT_TRUE(st_().Usage().RecordUsageAgentSession(ctx_, "s1", "claude", "conv", base_).ok());
  std::string path = Transcript("conv", {ClaudeLine("m1", base_, 1, 1)});
  // A sweep every millisecond keeps the task stepping.
  Start(std::chrono::seconds(30), std::chrono::milliseconds(1));
  ing_->Hook(Event("PreToolUse", path), Session());
  // The time limit wakes a waiting import only under a timer service.
  ctx::TimerService timers;
  ASSERT_FALSE(timers.Start());
  ctx::Context root = ctx::WithTimerService(ctx_, timers);
  // Many imports against a sweep each millisecond make requests land at different points of a
  // step. A lost wake-up shows as a timeout after 5 s instead of a hang.
  for (int i = 0; i < 300; ++i) {
    auto [limited, cancel] = ctx::WithTimeout(root, std::chrono::seconds(5));
    auto res = ing_->Import(limited);
    ASSERT_TRUE(res.ok()) << "import " << i << ": " << res.error();
  }
}

// The cases sit on both sides of each limit. With 10 skipped lines, 999 read is just over 1% and
// warns, while 1000 is exactly 1% and does not; 9 of 10 skipped is too small a sample. No
// responses at all warns from 50 lines on, not at 49.
TEST(HealthTest, Warnings) {
  struct Case {
    int64_t lines, skipped, responses;
    std::string version, warning;
  } cases[] = {
      {10, 9, 5, "2.1", ""},
      {999, 10, 5, "2.1", "Usage reading may be incomplete for Claude Code 2.1"},
      {1000, 10, 5, "2.1", ""},
      {49, 0, 0, "2.1", ""},
      {50, 0, 0, "2.1", "Usage reading may be incomplete for Claude Code 2.1"},
      {50, 0, 0, "", "Usage reading may be incomplete for Claude Code"},
  };
  for (const Case& c : cases) {
    store::UsageHealthRow row;
    row.Agent = "claude";
    row.Version = c.version;
    row.Lines = c.lines;
    row.Skipped = c.skipped;
    row.Responses = c.responses;
    auto out = Health({row});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].warning(), c.warning) << c.lines << " " << c.skipped;
    EXPECT_EQ(out[0].lines_read(), c.lines);
  }
  // Version and Responses keep their defaults, so the warning comes from 50 lines without a
  // response and ends at the agent's display name.
  store::UsageHealthRow codex;
  codex.Agent = "codex";
  codex.Lines = 50;
  EXPECT_EQ(Health({codex})[0].warning(), "Usage reading may be incomplete for Codex");
}

}  // namespace
}  // namespace corvane::usage
