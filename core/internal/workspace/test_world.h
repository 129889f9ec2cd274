#ifndef CORVANE_CORE_INTERNAL_WORKSPACE_TEST_WORLD_H_
#define CORVANE_CORE_INTERNAL_WORKSPACE_TEST_WORLD_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/eventlog/log.h"
#include "core/internal/events/bus.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"
#include "core/internal/workspace/manager.h"

namespace corvane::workspace {

// Records the workspaces whose sessions it was asked to stop, and answers
// with fail.
class StopRecorder : public SessionStopper {
 public:
  errs::Error StopWorkspace(const ctx::Context&, const std::string& id) override {
    stopped.push_back(id);
    return fail;
  }
  std::vector<std::string> stopped;
  errs::Error fail;
};

// What the manager's tests share: a clone of a repository with a bare
// origin, a real store holding project "p1" ("shop", worktrees under
// trees/), an event log and bus with a subscription open from the start,
// and a run/ folder. Each fixture builds its own manager.
class ManagerTestBase : public ::testing::Test {
 protected:
  // Call first in SetUp, then return on HasFatalFailure().
  void OpenWorld() {
    repo_ = box_.Clone("repo");
    auto st = store::Store::Open(ctx_, box_ / "corvane.db");
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    auto log = eventlog::Log::Open(box_ / "events.jsonl");
    ASSERT_TRUE(log.ok()) << log.error();
    log_ = std::move(*log);
    bus_.emplace(log_.get(), events::kRingSize);
    auto sub = bus_->Subscribe(ctx_, bus_->Epoch(), 0, nullptr);
    ASSERT_TRUE(sub.ok()) << sub.error();
    sub_ = *sub;

    project_ = store::testing::NewProject("p1", "shop", repo_);
    project_.WorktreeRoot = box_ / "trees";
    ASSERT_TRUE(store_->Projects().CreateProject(ctx_, project_).ok());
    std::filesystem::create_directory(box_ / "run");
  }

  gitx::Sandbox box_;
  std::string repo_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<store::Store> store_;
  std::unique_ptr<eventlog::Log> log_;
  std::optional<events::Bus> bus_;
  std::shared_ptr<events::Subscription> sub_;
  store::Project project_;
  std::optional<Manager> manager_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_CORE_INTERNAL_WORKSPACE_TEST_WORLD_H_
