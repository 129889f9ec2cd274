// Stacked pull requests: the pure view functions as tables, and the
// poller's stack work against a real store and real git checkouts whose
// origin is on github.com, with a fake forge (it is outside this machine).
#include "core/internal/daemon/pr_stacks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/pr_schedule.h"
#include "core/internal/forge/errors.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/store/test_store.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

v1::StackLayer Layer(const std::string& branch, uint64_t number = 0,
                     v1::ChangeState state = v1::CHANGE_STATE_OPEN) {
  v1::StackLayer l;
  l.set_branch(branch);
  l.set_number(number);
  l.set_state(state);
  return l;
}

// "a x* b" for layers a, x (local only) and b; "!" marks a restack.
std::string Shape(const std::vector<v1::StackLayer>& layers) {
  std::string out;
  for (const v1::StackLayer& l : layers) {
    if (!out.empty()) out += " ";
    out += l.branch() + (l.local_only() ? "*" : "") + (l.needs_restack() ? "!" : "");
  }
  return out;
}

std::vector<v1::StackLayer> Layers(const std::vector<std::string>& branches) {
  std::vector<v1::StackLayer> out;
  for (const std::string& b : branches) out.push_back(Layer(b));
  return out;
}

TEST(StackViewTest, WithLocalLayers) {
  struct Case {
    std::vector<std::string> stack, order;
    std::string want;
  } cases[] = {
      {{"a", "b", "c"}, {"a", "x", "b", "c"}, "a x* b c"},
      {{"a", "b", "c"}, {"x", "a", "b", "c"}, "x* a b c"},
      {{"a", "b", "c"}, {"a", "b", "c", "y"}, "a b c y*"},
      {{"a", "b", "c"}, {"a", "x", "y", "c"}, "a x* y* b c"},  // inserted layers count for later ones
      {{"a", "b", "c"}, {}, "a b c"},
      {{"a", "b", "c"}, {"b"}, "a b c"},  // branches the order lacks stay
      {{}, {"x", "y"}, "x* y*"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shape(WithLocalLayers(Layers(c.stack), c.order)), c.want) << c.want;
  }
}

TEST(StackViewTest, RestackMarksCarryUpUntilAMergedLayer) {
  struct Case {
    std::string name;
    std::vector<v1::StackLayer> layers;
    std::set<std::string> restack;
    std::string want;
  } cases[] = {
      {"one pair", Layers({"a", "b", "c"}), {RestackPair("b", "c")}, "a b c!"},
      {"carried up", Layers({"a", "b", "c", "d"}), {RestackPair("b", "c")}, "a b c! d!"},
      {"bottom pair", Layers({"a", "b", "c"}), {RestackPair("a", "b")}, "a b! c!"},
      {"none", Layers({"a", "b"}), {}, "a b"},
      {"merged parent", {Layer("a", 11, v1::CHANGE_STATE_MERGED), Layer("b", 12), Layer("c", 13)},
       {RestackPair("a", "b")}, "a b c"},
      {"carry stops at a merged layer",
       {Layer("a", 1), Layer("b", 2, v1::CHANGE_STATE_MERGED), Layer("c", 3)}, {RestackPair("a", "b")}, "a b! c"},
      {"pair of other branches", Layers({"a", "b"}), {RestackPair("b", "a")}, "a b"},
  };
  for (const Case& c : cases) {
    std::vector<v1::StackLayer> layers = c.layers;
    MarkRestacks(layers, c.restack);
    EXPECT_EQ(Shape(layers), c.want) << c.name;
  }
}

TEST(StackViewTest, StackProto) {
  forge::Stack s{.number = -4, .base = "main",
                 .layers = {{.number = 11, .branch = "a", .head_commit = "x", .state = forge::ChangeState::kMerged},
                            {.number = -1, .branch = "b", .head_commit = "", .state = forge::ChangeState::kOpen}}};
  v1::Stack m = StackProto(s);
  EXPECT_EQ(m.number(), 0u);
  EXPECT_EQ(m.base_branch(), "main");
  ASSERT_EQ(m.layers_size(), 2);
  EXPECT_EQ(m.layers(0).number(), 11u);
  EXPECT_EQ(m.layers(0).state(), v1::CHANGE_STATE_MERGED);
  EXPECT_EQ(m.layers(1).number(), 0u);
  EXPECT_EQ(m.layers(1).branch(), "b");
  EXPECT_EQ(m.layers(1).state(), v1::CHANGE_STATE_OPEN);
}

// A forge that answers pull requests and stacks from tables and counts
// requests.
class StackForge : public forge::Forge {
 public:
  errs::Result<forge::Result> Fetch(const ctx::Context&, const forge::Query& q) override {
    std::lock_guard lock(mu);
    queries.push_back(q);
    forge::Result r;
    for (const std::string& b : q.branches) {
      for (const auto& [n, cr] : prs) {
        if (cr.head_branch == b) r.by_branch[b] = cr;
      }
    }
    for (int64_t n : q.numbers) {
      if (auto it = prs.find(n); it != prs.end()) r.by_number[n] = it->second;
    }
    r.default_branch = "main";
    return r;
  }
  errs::Result<forge::OpenLists> ListOpen(const ctx::Context&, const forge::Repo&, const std::string&) override {
    return forge::OpenLists{};
  }
  errs::Result<std::optional<forge::Stack>> Stacks(const ctx::Context&, const forge::Repo&, int64_t n) override {
    std::lock_guard lock(mu);
    stack_asks.push_back(n);
    if (stack_fail) return stack_fail;
    for (const forge::Stack& s : stacks) {
      for (const forge::StackLayer& l : s.layers) {
        if (l.number == n) return std::optional<forge::Stack>(s);
      }
    }
    return std::optional<forge::Stack>{};
  }

  // An open pull request of branch.
  void Add(int64_t n, const std::string& branch, forge::ChangeState state = forge::ChangeState::kOpen) {
    forge::ChangeRequest cr;
    cr.number = n;
    cr.url = "https://github.com/octo/tool/pull/" + std::to_string(n);
    cr.title = branch;
    cr.state = state;
    cr.head_branch = branch;
    cr.head_owner = "octo";
    cr.head_commit = std::string(40, 'a');
    cr.base_branch = "main";
    std::lock_guard lock(mu);
    prs[n] = cr;
  }
  // A stack of the pull requests of numbers, bottom first.
  void Stack(int64_t number, const std::vector<int64_t>& numbers) {
    forge::Stack s{.number = number, .base = "main", .layers = {}};
    std::lock_guard lock(mu);
    for (int64_t n : numbers) {
      s.layers.push_back({.number = n, .branch = prs[n].head_branch, .head_commit = {}, .state = prs[n].state});
    }
    stacks.push_back(s);
  }
  size_t Asks() {
    std::lock_guard lock(mu);
    return stack_asks.size();
  }
  std::set<int64_t> LastNumbers() {
    std::lock_guard lock(mu);
    std::set<int64_t> out;
    for (auto it = queries.rbegin(); it != queries.rend() && out.empty(); ++it) {
      if (it->branches.empty()) continue;  // a fetch of layers
      out.insert(it->numbers.begin(), it->numbers.end());
    }
    return out;
  }

  std::mutex mu;
  std::map<int64_t, forge::ChangeRequest> prs;
  std::vector<forge::Stack> stacks;
  std::vector<forge::Query> queries;
  std::vector<int64_t> stack_asks;
  errs::Error stack_fail;
};

class PRStacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = store::Store::Open(ctx_, box_ / "corvane.db");
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    host_.set_host("github.com");
    host_.set_kind(v1::FORGE_KIND_GITHUB);
    host_.set_state(v1::FORGE_HOST_STATE_OK);
    path_ = box_ / "tool";
    box_.Sh(box_.root(), "git init -q " + path_ + " && cd " + path_ +
                             " && git remote add origin https://github.com/octo/tool.git"
                             " && git commit -q --allow-empty -m base");
    store::Project p = store::testing::NewProject("p1", "tool", path_);
    p.PRPolling = true;
    ASSERT_TRUE(store_->Projects().CreateProject(ctx_, p).ok());
    poller_ = NewPoller();
  }

  std::unique_ptr<PRPoller> NewPoller() {
    return std::make_unique<PRPoller>(PRPollerConfig{
        .Log = log::Default(),
        .Store = &*store_,
        .Git = [this] { return gitx::Git{.env = box_.PlainEnv()}; },
        .Republish = {},
        .Hosts = [this] { return std::vector<v1::ForgeHost>{host_}; },
        .ForgeFor = [this](const ctx::Context&, const forge::Repo&)
            -> errs::Result<std::shared_ptr<forge::Forge>> { return std::shared_ptr<forge::Forge>(forge_); },
        .Report = {},
        .ForgetRefusals = {},
        .Clients = [] { return int64_t{1}; },
        .Viewed = {},
        .Now = [this] { return now_; },
    });
  }

  void AddWorkspace(const std::string& id, const std::string& branch) {
    store::Workspace w = store::testing::NewWorkspace(id, "p1");
    w.Branch = branch;
    w.Path = path_;
    ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, w).ok());
  }

  // The decorated view of a workspace's stack: "a x* b!" with ">" before
  // the current layer; empty without a stack.
  std::string View(PRPoller& poller, const std::string& id, const std::string& branch) {
    v1::Workspace w;
    w.set_id(id);
    w.set_branch(branch);
    poller.Decorate(&w);
    if (!w.has_stack()) return "";
    std::string out;
    for (const v1::StackLayer& l : w.stack().layers()) {
      if (!out.empty()) out += " ";
      out += std::string(l.current() ? ">" : "") + l.branch() + (l.local_only() ? "*" : "") +
             (l.needs_restack() ? "!" : "") + (l.state() == v1::CHANGE_STATE_MERGED ? "(merged)" : "");
    }
    return out;
  }

  void Advance(clock::Duration d) { now_ = now_.Add(d); }

  gitx::Sandbox box_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<store::Store> store_;
  std::shared_ptr<StackForge> forge_ = std::make_shared<StackForge>();
  clock::Time now_ = clock::Time::FromUnixMilli(1'800'000'000'000);
  v1::ForgeHost host_;
  std::string path_;
  std::unique_ptr<PRPoller> poller_;
};

TEST_F(PRStacksTest, OneLookupFillsTheStackAndLayersArePolledByNumber) {
  forge_->Add(11, "b11");
  forge_->Add(12, "b12");
  forge_->Add(13, "b13");
  forge_->Stack(5, {11, 12, 13});
  AddWorkspace("w12", "b12");
  AddWorkspace("w13", "b13");

  poller_->Step(ctx_);
  EXPECT_THAT(forge_->stack_asks, ::testing::ElementsAre(12));  // w13 needs no second lookup
  EXPECT_EQ(View(*poller_, "w12", "b12"), "b11 >b12 b13");
  EXPECT_EQ(View(*poller_, "w13", "b13"), "b11 b12 >b13");
  // 11 came by number within the same poll, and has been stored with the
  // workspace whose stack holds it.
  auto rows = store_->ChangeRequests().ChangeRequests(ctx_, store::ChangeRequestFilter{});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  for (const store::ChangeRequest& row : *rows) {
    EXPECT_FALSE(row.Stack.empty()) << row.Number;
    if (row.Number == 11) {
      EXPECT_EQ(row.WorkspaceID, "w12");
    }
  }

  Advance(60s);
  poller_->Step(ctx_);
  EXPECT_EQ(forge_->Asks(), 1u);  // asked once per workspace
  EXPECT_EQ(forge_->LastNumbers(), (std::set<int64_t>{11, 12, 13}));

  // 11 merges: shown as merged, then no longer polled by number, and 12
  // is not marked for a restack because of it.
  forge_->Add(11, "b11", forge::ChangeState::kMerged);
  Advance(60s);
  poller_->Step(ctx_);
  EXPECT_EQ(View(*poller_, "w12", "b12"), "b11(merged) >b12 b13");
  Advance(60s);
  poller_->Step(ctx_);
  EXPECT_EQ(forge_->LastNumbers(), (std::set<int64_t>{12, 13}));

  // A restarted poller shows the stored stack at once, with the stored
  // state of each layer.
  auto restarted = NewPoller();
  ASSERT_FALSE(restarted->Load(ctx_));
  EXPECT_EQ(View(*restarted, "w12", "b12"), "b11(merged) >b12 b13");
}

TEST_F(PRStacksTest, LocalOrderAndRestackMarks) {
  // Local branches: a on main, b on a, c on main (not on b), d on c. The
  // gh-stack file puts x, which has no local branch, between a and b.
  box_.Sh(path_,
          "commit() { echo $1 > $1.txt && git add $1.txt && git commit -qm $1; }"
          " && git checkout -q -b a && commit a && git checkout -q -b b && commit b"
          " && git checkout -q main && git checkout -q -b c && commit c"
          " && git checkout -q -b d && commit d && git checkout -q main");
  box_.Sh(path_, R"(printf '%s' '{"schemaVersion":1,"stacks":[{"trunk":{"branch":"main"},)"
                 R"("branches":[{"branch":"a"},{"branch":"x"},{"branch":"b"},{"branch":"c"},{"branch":"d"}]}]}')"
                 " > .git/gh-stack");
  forge_->Add(1, "a");
  forge_->Add(2, "b");
  forge_->Add(3, "c");
  forge_->Add(4, "d");
  forge_->Stack(9, {1, 2, 3, 4});
  AddWorkspace("wb", "b");
  AddWorkspace("wq", "q");  // no pull request: no stack

  poller_->Step(ctx_);
  EXPECT_EQ(View(*poller_, "wb", "b"), "a x* >b c! d!");
  EXPECT_EQ(View(*poller_, "wq", "q"), "");

  // Rebased, the marks go at the next poll.
  box_.Sh(path_, "git rebase -q b c 2>/dev/null && git rebase -q c d 2>/dev/null && git checkout -q main");
  Advance(60s);
  poller_->Step(ctx_);
  EXPECT_EQ(View(*poller_, "wb", "b"), "a x* >b c d");

  // An unreadable gh-stack file gives no local order.
  box_.Sh(path_, "echo '{' > .git/gh-stack");
  Advance(60s);
  poller_->Step(ctx_);
  EXPECT_EQ(View(*poller_, "wb", "b"), "a >b c d");
}

TEST_F(PRStacksTest, DisabledStacksPauseLookupsUntilARefresh) {
  forge_->Add(1, "a");
  forge_->Add(2, "b");
  AddWorkspace("wa", "a");
  AddWorkspace("wb", "b");
  forge_->stack_fail = errs::Wrap(forge::ErrStacksDisabled, "stacks");

  poller_->Step(ctx_);
  EXPECT_EQ(forge_->Asks(), 1u);  // wb is skipped once the switch-off is set
  forge_->stack_fail = {};
  forge_->Add(3, "c");  // a new pull request on a new workspace
  AddWorkspace("wc", "c");
  Advance(23h);
  poller_->Step(ctx_);
  EXPECT_EQ(forge_->Asks(), 1u);

  // A refresh asks again, whatever the switch-off.
  ASSERT_FALSE(poller_->Refresh(ctx_, "", ""));
  EXPECT_EQ(forge_->Asks(), 4u);
}

TEST_F(PRStacksTest, AnOfflineLookupIsAskedAgain) {
  forge_->Add(1, "a");
  AddWorkspace("wa", "a");
  forge_->stack_fail = errs::Wrap(forge::ErrOffline, "stacks");
  poller_->Step(ctx_);
  EXPECT_EQ(forge_->Asks(), 1u);
  forge_->stack_fail = {};
  Advance(60s);
  poller_->Step(ctx_);
  EXPECT_EQ(forge_->Asks(), 2u);
  Advance(60s);
  poller_->Step(ctx_);
  EXPECT_EQ(forge_->Asks(), 2u);  // answered: not asked again
}

TEST_F(PRStacksTest, APullRequestThatLeftItsStackLosesItAtTheNextRefresh) {
  forge_->Add(11, "b11");
  forge_->Add(12, "b12");
  forge_->Add(13, "b13");
  forge_->Stack(5, {11, 12, 13});
  AddWorkspace("w12", "b12");
  poller_->Step(ctx_);
  EXPECT_EQ(View(*poller_, "w12", "b12"), "b11 >b12 b13");

  {
    std::lock_guard lock(forge_->mu);
    forge_->stacks.clear();
  }
  forge_->Stack(5, {12, 13});
  // Only w12's lookup runs; the stack it fetches no longer holds 11, so 11
  // loses its stack in memory and in the store.
  ASSERT_FALSE(poller_->Refresh(ctx_, "", ""));
  EXPECT_EQ(View(*poller_, "w12", "b12"), ">b12 b13");
  EXPECT_THAT(forge_->stack_asks, ::testing::ElementsAre(12, 12));
  auto rows = store_->ChangeRequests().ChangeRequests(ctx_, store::ChangeRequestFilter{});
  ASSERT_TRUE(rows.ok());
  for (const store::ChangeRequest& row : *rows) {
    EXPECT_EQ(row.Stack.empty(), row.Number == 11) << row.Number;
  }
}

}  // namespace
}  // namespace corvane::daemon
