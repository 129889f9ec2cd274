/*
 * Turns a request to start a session into a counted admission: the stored row and the busy set are
 * checked, the workspace's count in the shared State goes up, and the returned closure takes it
 * down again. Checks and count share one hold of the state's lock, so nothing that takes that lock
 * can slip in between. Conversion and publishing are passed on to State.
 */
#include "core/internal/workspace/manager.h"

#include <atomic>
#include <memory>
#include <utility>

#include "core/internal/workspace/state.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {

Manager::Manager(Config config) : s_(std::make_unique<State>(std::move(config))) {}

// Defined where State is complete: the header only declares it, and unique_ptr needs the full type
// to delete it.
Manager::~Manager() = default;

void Manager::SetSessions(SessionStopper* sessions) {
  std::lock_guard lock(s_->mu);
  s_->sessions = sessions;
}

errs::Result<Manager::ReleaseFunc> Manager::BeginSession(const ctx::Context& ctx, const std::string& workspace_id,
                                                         bool shell) {
  std::lock_guard lock(s_->mu);
  auto row = s_->c.Store->Workspaces().Workspace(ctx, workspace_id);
  if (!row.ok()) return row.error();
  if (s_->busy.contains(workspace_id)) return errs::Errorf("{}: workspace {} is busy", ErrNotReady, row->Name);
  if (row->Status == kStatusFailed && !shell) {
    return errs::Errorf("{}: workspace {} failed its setup; run setup again, or open a shell", ErrNotReady,
                        row->Name);
  }
  if (row->Status != kStatusReady && row->Status != kStatusFailed) {
    return errs::Errorf("{}: workspace {} is {}", ErrNotReady, row->Name, row->Status);
  }
  ++s_->starting[workspace_id];
  // Shared by all copies of the returned function, so one admission is counted down once.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // A raw pointer: the release must not be called after the manager is gone.
  State* s = s_.get();
  return ReleaseFunc([s, done, workspace_id] {
    if (done->exchange(true)) return;
    std::lock_guard lock(s->mu);
    auto it = s->starting.find(workspace_id);
    // The last release erases the entry, so counts in the map stay at 1 or more.
    if (it != s->starting.end() && --it->second < 1) s->starting.erase(it);
  });
}

v1::Workspace Manager::Proto(const store::Workspace& row) const { return s_->Proto(row); }

errs::Error Manager::Republish(const ctx::Context& ctx, const std::string& workspace_id) {
  std::lock_guard lock(s_->mu);
  auto row = s_->c.Store->Workspaces().Workspace(ctx, workspace_id);
  if (!row.ok()) return row.error();
  s_->PublishWorkspace(*row, /*durable=*/false);
  return {};
}

}  // namespace corvane::workspace
