// The pull-request poller against a real store and real git checkouts whose
// origin is on github.com; the forge itself is a fake (it is outside this
// machine), and the clock is driven by the test.
#include "core/internal/daemon/pr_poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/daemon/cleanup_candidates.h"
#include "core/internal/daemon/pr_schedule.h"
#include "core/internal/forge/errors.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/rpc/status.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

// Puts the rate-limit boundary on both sides: 499 requests left is under the floor of 500 and
// stretches every gap by four (25 s to 100 s, 60 s to 240 s, 300 s to 1200 s), while exactly 500
// changes nothing. The last row passes a zero rate, as before a forge has reported one.
TEST(PRScheduleTest, Cadence) {
  const clock::Time now = clock::Time::FromUnixMilli(1'000'000);
  const forge::RateLimit plenty{.remaining = 5000, .reset_at = now.Add(1h)};
  const forge::RateLimit low{.remaining = 499, .reset_at = now.Add(1h)};
  const forge::RateLimit edge{.remaining = 500, .reset_at = now.Add(1h)};
  // Only one request is left here, but the reset was a second ago, so the count belongs to a
  // window that has ended and must not slow polling.
  const forge::RateLimit past{.remaining = 1, .reset_at = now.Add(-1s)};
  struct Case {
    bool ci_pending, open;
    forge::RateLimit rate;
    clock::Duration want;
  } cases[] = {
      {true, true, plenty, 25s},  {false, true, plenty, 60s},  {false, false, plenty, 300s},
      {true, true, low, 100s},    {false, true, low, 240s},    {false, false, low, 1200s},
      {false, true, edge, 60s},   {false, true, past, 60s},    {false, false, {}, 300s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PRCadence(c.ci_pending, c.open, c.rate, now), c.want)
        << c.ci_pending << c.open << " " << c.rate.remaining;
  }
}

// Each row gives next, last poll, kick and the wanted time. In the first, a kick at 3 s is held to
// 10 s because of the poll at 0 s; in the seventh, a poll due at 4 s stays there although the kick
// comes at 7 s. The last row has a zero next, which counts as due, yet the debounce still applies.
TEST(PRScheduleTest, KicksOnlyBringPollsForwardAndDebounce) {
  const clock::Time poll = clock::Time::FromUnixMilli(1'000'000);
  struct Case {
    clock::Time next, last_poll, kick, want;
  } cases[] = {
      {poll.Add(60s), poll, poll.Add(3s), poll.Add(10s)},   // debounced
      {poll.Add(60s), poll, poll.Add(30s), poll.Add(30s)},  // at the kick
      {poll.Add(5s), {}, poll, poll},                        // never polled: at once
      {poll.Add(15s), poll, poll.Add(12s), poll.Add(12s)},
      {poll.Add(11s), poll, poll.Add(3s), poll.Add(10s)},
      {poll.Add(8s), poll.Add(-60s), poll, poll},
      {poll.Add(4s), poll.Add(-60s), poll.Add(7s), poll.Add(4s)},  // never later
      {{}, poll, poll.Add(2s), poll.Add(10s)},
  };
  for (const Case& c : cases) EXPECT_EQ(KickedNext(c.next, c.last_poll, c.kick), c.want);
}

// Counting from 1000 keeps the suffixes four digits wide, so the names differ and sort in the
// order they were made: Names("b", 120) runs from b1000 to b1119.
std::vector<std::string> Names(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(prefix + std::to_string(1000 + i));
  return out;
}
std::vector<int64_t> Numbers(int n) {
  std::vector<int64_t> out;
  for (int i = 1; i <= n; i++) out.push_back(i);
  return out;
}

// What the packing test compares of a chunk: the owner and the two sizes. Which branch or number
// landed in which chunk is not checked.
struct Shape {
  std::string owner;
  size_t branches, numbers;
  friend bool operator==(const Shape&, const Shape&) = default;
};

// With a limit of 50, 120 branches fill 50, 50 and 20, and the 30 numbers exactly fill the room
// left in the third chunk. With 45 branches and 10 numbers, five numbers join the branches and
// five open a second chunk under the same owner. Numbers with no owner at all get chunks with an
// empty one.
TEST(PRScheduleTest, Chunks) {
  struct Case {
    std::string name;
    std::vector<std::string> owners;
    std::map<std::string, std::vector<std::string>> branches;
    std::vector<int64_t> numbers;
    std::vector<Shape> want;
  } cases[] = {
      {"120 branches and 30 numbers", {"a"}, {{"a", Names("b", 120)}}, Numbers(30),
       {{"a", 50, 0}, {"a", 50, 0}, {"a", 20, 30}}},
      {"60 numbers only", {}, {}, Numbers(60), {{"", 0, 50}, {"", 0, 10}}},
      {"owners never share", {"a", "b"}, {{"a", Names("x", 3)}, {"b", Names("y", 2)}}, Numbers(4),
       {{"a", 3, 0}, {"b", 2, 4}}},
      {"numbers overflow to the last owner", {"a"}, {{"a", Names("x", 45)}}, Numbers(10),
       {{"a", 45, 5}, {"a", 0, 5}}},
      {"nothing", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Shape> got;
    for (const PRChunk& chunk : PRChunks(c.owners, c.branches, c.numbers)) {
      got.push_back({chunk.owner, chunk.branches.size(), chunk.numbers.size()});
      EXPECT_LE(chunk.branches.size() + chunk.numbers.size(), kPRMaxAliases);
    }
    EXPECT_EQ(got, c.want);
  }
}

// Only the host is folded to lower case; owner and name keep theirs, so "Octo/Tool" and
// "octo/tool" give different keys.
TEST(PRScheduleTest, Keys) {
  EXPECT_EQ(RepoKey({"GitHub.com", "Octo", "Tool"}), "github.com/Octo/Tool");
  EXPECT_EQ(PRKey("github.com/o/t", 42), "github.com/o/t#42");
  EXPECT_EQ(PRNumberOfKey("github.com/o/t#42"), 42);
  // Each bad key fails in its own way: no "#", nothing after it, a minus sign, a plus sign, and
  // digits followed by a letter.
  for (const char* bad : {"github.com/o/t", "x#", "x#-1", "x#+1", "x#4a"}) EXPECT_EQ(PRNumberOfKey(bad), 0) << bad;
}

// A forge that answers from a table and counts requests.
class FakeForge : public forge::Forge {
 public:
  // The query is recorded before the failure check, so a request that fails still counts in
  // Requests().
  errs::Result<forge::Result> Fetch(const ctx::Context&, const forge::Query& q) override {
    std::lock_guard lock(mu);
    queries.push_back(q);
    if (fail) return fail;
    forge::Result r;
    // A branch missing from the table is left out of the answer and raises no error, which is how
    // the poller learns that it has no pull request.
    for (const std::string& b : q.branches) {
      if (auto it = prs.find(b); it != prs.end()) r.by_branch[b] = it->second;
    }
    // The table is keyed by branch, so a lookup by number walks it; numbers that match nothing are
    // left out too.
    for (int64_t n : q.numbers) {
      for (const auto& [b, cr] : prs) {
        if (cr.number == n) r.by_number[n] = cr;
      }
    }
    r.default_branch = "main";
    r.rate = rate;
    return r;
  }
  errs::Result<forge::OpenLists> ListOpen(const ctx::Context&, const forge::Repo&, const std::string&) override {
    return forge::OpenLists{};
  }
  // An empty optional says the pull request is in no stack. Neither this call nor ListOpen is
  // recorded, so Requests() counts Fetch calls alone.
  errs::Result<std::optional<forge::Stack>> Stacks(const ctx::Context&, const forge::Repo&, int64_t) override {
    return std::optional<forge::Stack>{};
  }

  // Fetch may run on a task loop worker while the test reads the count, so queries is reached
  // under this lock.
  std::mutex mu;
  std::map<std::string, forge::ChangeRequest> prs;  // by head branch
  std::vector<forge::Query> queries;
  // While set, it is the answer to every Fetch; a test assigns {} to let requests succeed again.
  errs::Error fail;
  forge::RateLimit rate;
};

// Drives one poller by hand: a test changes the fields below, moves now_ with Advance and calls
// Step. The poller's callbacks read those fields when called, so a change to host_, clients_ or
// now_ takes effect without building a new poller.
class PRPollerTest : public ::testing::Test {
 protected:
  // The store has to be open before NewConfig runs, because the config keeps a pointer to it.
  void SetUp() override {
    auto st = store::Store::Open(ctx_, box_ / "corvane.db");
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    forge_ = std::make_shared<FakeForge>();
    now_ = clock::Time::FromUnixMilli(1'800'000'000'000);
    host_.set_host("github.com");
    host_.set_kind(v1::FORGE_KIND_GITHUB);
    host_.set_state(v1::FORGE_HOST_STATE_OK);
    poller_.emplace(NewConfig());
  }

  // The callbacks capture this and the config points into store_, so a poller made from it must
  // not outlive the fixture.
  PRPollerConfig NewConfig() {
    return PRPollerConfig{
        .Log = log::Default(),
        .Store = &*store_,
        .Git = [this] { return gitx::Git{.env = box_.PlainEnv()}; },
        .Republish = [this](const ctx::Context&, const std::string& id) { republished_.push_back(id); },
        .Hosts = [this] { return std::vector<v1::ForgeHost>{host_}; },
        .ForgeFor = [this](const ctx::Context&, const forge::Repo&)
            -> errs::Result<std::shared_ptr<forge::Forge>> { return std::shared_ptr<forge::Forge>(forge_); },
        .Report = {},
        .ForgetRefusals = {},
        .Clients = [this] { return clients_; },
        .Viewed = [this](const ctx::Context&) { return viewed_; },
        .Now = [this] { return now_; },
    };
  }

  // A project whose checkout's origin is https://github.com/octo/<name>,
  // with one worktree workspace per branch.
  void AddProject(const std::string& id, const std::string& name, const std::vector<std::string>& branches,
                  bool polling = true) {
    std::string path = box_ / name;
    // The poller needs the origin's URL, not history: no commit is made here, and the branch names
    // exist only in the store. A test that needs real commits makes them itself.
    box_.Sh(box_.root(), "git init -q " + path + " && git -C " + path + " remote add origin https://github.com/octo/" +
                             name + ".git");
    store::Project p = store::testing::NewProject(id, name, path);
    p.PRPolling = polling;
    ASSERT_TRUE(store_->Projects().CreateProject(ctx_, p).ok());
    for (const std::string& b : branches) {
      // Workspace ids are the project id, a dash and the branch, such as "p1-feature"; the tests
      // spell them out in this form.
      store::Workspace w = store::testing::NewWorkspace(id + "-" + b, id);
      w.Branch = b;
      // All workspaces of a project share the one checkout folder.
      w.Path = path;
      ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, w).ok());
    }
  }
  forge::ChangeRequest PR(int64_t n, const std::string& branch, forge::ChangeState state = forge::ChangeState::kOpen) {
    forge::ChangeRequest cr;
    cr.number = n;
    cr.url = "https://github.com/octo/tool/pull/" + std::to_string(n);
    cr.title = "change " + std::to_string(n);
    cr.state = state;
    cr.head_branch = branch;
    // Matches the owner in the origin URLs that AddProject writes.
    cr.head_owner = "octo";
    cr.head_commit = std::string(40, 'a');
    cr.base_branch = "main";
    cr.opened_at = now_.Add(-1h);
    return cr;
  }
  size_t Requests() {
    std::lock_guard lock(forge_->mu);
    return forge_->queries.size();
  }
  // Moves the clock and nothing else; a poll that has come due waits for the next Step.
  void Advance(clock::Duration d) { now_ = now_.Add(d); }

  gitx::Sandbox box_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<store::Store> store_;
  std::shared_ptr<FakeForge> forge_;
  clock::Time now_;
  v1::ForgeHost host_;
  // One subscriber by default, since Step sends nothing without one.
  int64_t clients_ = 1;
  std::string viewed_;
  std::vector<std::string> republished_;
  // Declared last so that it is destroyed first, while the store and forge it uses still exist.
  std::optional<PRPoller> poller_;
};

// Without a subscriber neither a kick nor a full minute leads to a request, and nothing is stored.
// The work is not lost, though: the first Step after a client appears polls at once.
TEST_F(PRPollerTest, PollsOnlyWithASubscriber) {
  AddProject("p1", "tool", {"feature"});
  forge_->prs["feature"] = PR(7, "feature");
  clients_ = 0;
  poller_->Kick("p1-feature");
  poller_->Step(ctx_);
  Advance(60s);
  poller_->Step(ctx_);
  EXPECT_EQ(Requests(), 0u);
  auto rows = store_->ChangeRequests().ChangeRequests(ctx_, {});
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());

  clients_ = 1;
  poller_->Step(ctx_);
  EXPECT_EQ(Requests(), 1u);
  v1::Workspace w;
  w.set_id("p1-feature");
  w.set_branch("feature");
  // Decorate fills in the forge host and pull request from what the poller already holds; the
  // workspace needs only its id and branch set.
  poller_->Decorate(&w);
  EXPECT_EQ(w.forge_host(), "github.com");
  EXPECT_EQ(w.change_request().number(), 7u);
  EXPECT_FALSE(w.change_request().stale());
  EXPECT_THAT(republished_, ::testing::Contains("p1-feature"));
  // Stored with its owner on first sight.
  rows = store_->ChangeRequests().ChangeRequests(ctx_, {});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].WorkspaceID, "p1-feature");
  EXPECT_EQ((*rows)[0].ProjectID, "p1");

  // Not due again until the open cadence has passed.
  Advance(59s);
  // One second short of the 60 s gap for an open pull request; the next second makes it due.
  poller_->Step(ctx_);
  EXPECT_EQ(Requests(), 1u);
  Advance(1s);
  poller_->Step(ctx_);
  EXPECT_EQ(Requests(), 2u);
}

// With the first poll at 0 s and the next due at 60 s, a kick at 3 s moves the next to 10 s, not
// to 3 s. The Step at 3 s therefore sends nothing and the one at 10 s sends the second request.
TEST_F(PRPollerTest, KicksAreDebounced) {
  AddProject("p1", "tool", {"feature"});
  forge_->prs["feature"] = PR(7, "feature");
  poller_->Step(ctx_);
  ASSERT_EQ(Requests(), 1u);
  const std::string key = "github.com/octo/tool";
  EXPECT_EQ(poller_->NextOf(key), now_.Add(60s));
  const clock::Time polled = now_;
  Advance(3s);
  poller_->Kick("p1-feature");
  poller_->Step(ctx_);
  EXPECT_EQ(Requests(), 1u);
  EXPECT_EQ(poller_->NextOf(key), polled.Add(10s));
  Advance(7s);
  poller_->Step(ctx_);
  EXPECT_EQ(Requests(), 2u);
}

// Runs both shutdown orders, since either the poller or the loop may go first. In each, a Kick or
// Arm made after the stop must be harmless and send nothing.
TEST_F(PRPollerTest, OnTheTaskLoopAKickStepsOnAWorkerUntilStopped) {
  for (bool loop_first : {false, true}) {
    SCOPED_TRACE(loop_first ? "task loop stopped first" : "poller stopped first");
    {
      // The fake forge outlives both rounds, so its record is emptied to make the wait below see
      // this round's requests.
      std::lock_guard lock(forge_->mu);
      forge_->queries.clear();
    }
    AddProject(loop_first ? "p2" : "p1", loop_first ? "other" : "tool", {"feature"});
    // Set before Start, because afterwards Fetch may read the table on another thread.
    forge_->prs["feature"] = PR(7, "feature");
    auto tasks = loop::TaskLoop::Start(1);
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    poller_->Start(ctx_, **tasks);
    poller_->Kick(loop_first ? "p2-feature" : "p1-feature");
    // The steps run on the loop's worker, so the test waits in real time although now_ stands
    // still. The wait accepts more than one request because the second round has two projects to
    // poll.
    ASSERT_TRUE(testsupport::WaitUntil("a step after the kick", [&] { return Requests() >= 1; }));
    // In the second round the loop is stopped here and again below, so a repeated Stop must be
    // harmless.
    if (loop_first) (*tasks)->Stop();
    poller_->Stop();
    (*tasks)->Stop();
    // Counted once both are stopped, when no step can still be adding to it.
    const size_t seen = Requests();
    poller_->Kick("p1-feature");
    poller_->Arm();
    EXPECT_EQ(Requests(), seen);
    // A new poller for the next round, as this one has been stopped.
    poller_.emplace(NewConfig());
  }
}

// A rate limit met by one repository holds back every repository on that host, including one added
// later, until the reset time.
TEST_F(PRPollerTest, RateLimitHoldsTheHost) {
  AddProject("p1", "tool", {"feature"});
  AddProject("p2", "other", {"x"});
  const clock::Time reset = now_.Add(15min);
  forge_->fail = forge::RateLimited(reset);
  poller_->Step(ctx_);
  EXPECT_EQ(Requests(), 2u);  // both were due in this step
  // The forge would answer again from here on, so only the hold can keep the count at two.
  forge_->fail = {};
  AddProject("p3", "third", {"y"});  // new, due at once, but its host is held
  // Twenty steps of 40 s make 13 min 20 s, still inside the 15 min hold.
  for (int i = 0; i < 20; i++) {
    Advance(40s);
    poller_->Step(ctx_);
  }
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(poller_->NextOf("github.com/octo/other"), reset);
  forge_->fail = forge::RateLimited(reset);

  errs::Error err = poller_->Refresh(ctx_, "", "p1");
  ASSERT_TRUE(err);
  // A refresh does not wait silently: the caller gets an error that names the host and the time of
  // the reset.
  EXPECT_EQ(rpc::Code(err), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_THAT(err.message(), ::testing::HasSubstr("github.com is rate limited until " +
                                                  clock::FormatRFC3339(reset)));
  forge_->fail = {};
  // This brings the clock to 15 min 20 s.
  Advance(2min);  // past the reset
  poller_->Step(ctx_);
  // Two earlier requests and one for each of the three projects make five. It is a lower bound, so
  // the test does not depend on whether the refresh sent requests of its own.
  EXPECT_GE(Requests(), 5u);
}

// A failed poll keeps the last known pull request and marks it stale instead of dropping it.
TEST_F(PRPollerTest, FailuresMarkStaleAndLoadStartsStale) {
  AddProject("p1", "tool", {"feature"});
  forge_->prs["feature"] = PR(7, "feature");
  poller_->Step(ctx_);
  forge_->fail = errs::Errorf("{}", forge::ErrOffline);
  Advance(60s);
  poller_->Step(ctx_);
  auto cr = poller_->View("p1-feature", "feature");
  ASSERT_TRUE(cr);
  EXPECT_TRUE(cr->stale());

  // A restarted daemon shows the stored pull request, stale.
  PRPoller restarted(PRPollerConfig{.Store = &*store_, .Now = [this] { return now_; }});
  // This poller has neither git nor a forge, so what it shows can come only from the store.
  ASSERT_FALSE(restarted.Load(ctx_));
  auto loaded = restarted.View("p1-feature", "feature");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->number(), 7u);
  EXPECT_TRUE(loaded->stale());
  // The stored pull request belongs to the branch "feature"; asked about another branch, the same
  // workspace shows none.
  EXPECT_FALSE(restarted.View("p1-feature", "other-branch"));
}

// Turning polling off for a project stops the timed polls but not a refresh. A refresh aimed at
// one project or workspace reports why it can't be done, while one aimed at everything passes over
// such repositories.
TEST_F(PRPollerTest, PollingOffAndRefreshErrors) {
  AddProject("p1", "tool", {"feature"}, /*polling=*/false);
  poller_->Step(ctx_);
  EXPECT_EQ(Requests(), 0u);
  // A refresh polls at once, whatever the setting.
  EXPECT_FALSE(poller_->Refresh(ctx_, "p1-feature", ""));
  EXPECT_EQ(Requests(), 1u);

  host_.set_state(v1::FORGE_HOST_STATE_NOT_SET_UP);
  errs::Error err = poller_->Refresh(ctx_, "", "p1");
  EXPECT_EQ(rpc::Code(err), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_THAT(err.message(), ::testing::HasSubstr("No forge access is set up for github.com"));
  EXPECT_FALSE(poller_->Refresh(ctx_, "", ""));  // not specific: skipped

  box_.Sh(box_ / "tool", "git remote set-url origin https://gitlab.com/octo/tool.git");
  // Ten minutes outlast kPRResolveTTL, which is five, so the changed origin is read again.
  Advance(10min);  // past the resolve cache
  err = poller_->Refresh(ctx_, "p1-feature", "");
  EXPECT_EQ(rpc::Code(err), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_THAT(err.message(), ::testing::HasSubstr(kRefreshUnsupported));
}

// Starts from a workspace that qualifies, then breaks one condition at a time: a file git does not
// track, a commit beyond the merged head, and a live workspace. Any one of them must empty the
// list.
TEST_F(PRPollerTest, CleanupProposesMergedCleanContainedWorkspaces) {
  AddProject("p1", "tool", {"feature"});
  std::string path = box_ / "tool";
  box_.Sh(path, "git checkout -q -b feature && echo x > x.txt && git add x.txt && git commit -qm x");
  const std::string head = box_.Plain(path, "git rev-parse HEAD");
  forge::ChangeRequest merged = PR(7, "feature", forge::ChangeState::kMerged);
  // The merged head has to be the checkout's real HEAD, or the branch would hold work that the
  // pull request lacks.
  merged.head_commit = head;
  merged.merged_at = now_.Add(-1min);
  forge_->prs["feature"] = merged;
  poller_->Step(ctx_);
  // Candidates are read through the poller, so the Step above must come first to give it the
  // merged pull request.
  CleanupSources src{.Store = &*store_, .Prs = &*poller_, .Git = gitx::Git{.env = box_.PlainEnv()}, .Live = {}};

  auto found = CleanupCandidates(ctx_, src, "");
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].workspace_id(), "p1-feature");
  EXPECT_EQ((*found)[0].number(), 7u);
  EXPECT_EQ((*found)[0].action(), v1::CLEANUP_ACTION_ARCHIVE);
  EXPECT_TRUE((*found)[0].has_merged_at());
  EXPECT_FALSE((*found)[0].review());

  struct Case {
    std::string name, setup, undo;
  } cases[] = {
      {"untracked file", "echo y > y.txt", "rm y.txt"},
      {"a commit the pull request lacks", "echo z > z.txt && git add z.txt && git commit -qm z",
       "git reset -q --hard " + head},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box_.Sh(path, c.setup);
    auto none = CleanupCandidates(ctx_, src, "");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // Brings the checkout back to the merged state, so that each case tests its own change alone.
    box_.Sh(path, c.undo);
  }
  src.Live = [] { return std::vector<std::string>{"p1-feature"}; };
  auto busy = CleanupCandidates(ctx_, src, "");
  ASSERT_TRUE(busy.ok());
  EXPECT_TRUE(busy->empty());
}

}  // namespace
}  // namespace corvane::daemon
