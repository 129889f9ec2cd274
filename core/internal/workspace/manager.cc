#include "core/internal/workspace/manager.h"

#include <atomic>
#include <memory>
#include <utility>

#include "core/internal/rpc/convert.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {

Manager::Manager(Config config) : c_(std::move(config)), sessions_(c_.Sessions) {
  if (c_.SetupTimeout == clock::Duration::zero()) c_.SetupTimeout = kDefaultSetupTimeout;
  if (c_.TeardownTimeout == clock::Duration::zero()) c_.TeardownTimeout = kDefaultTeardownTimeout;
  if (c_.User.BranchPrefix.empty()) c_.User.BranchPrefix = "orvik";
}

void Manager::SetSessions(SessionStopper* sessions) {
  std::lock_guard lock(mu_);
  sessions_ = sessions;
}

errs::Result<Manager::ReleaseFunc> Manager::BeginSession(const ctx::Context& ctx, const std::string& workspace_id,
                                                         bool shell) {
  std::lock_guard lock(mu_);
  auto row = c_.Store->Workspace(ctx, workspace_id);
  if (!row.ok()) return row.error();
  if (busy_.contains(workspace_id)) return errs::Errorf("{}: workspace {} is busy", ErrNotReady, row->Name);
  if (row->Status == kStatusFailed && !shell) {
    return errs::Errorf("{}: workspace {} failed its setup; run setup again, or open a shell", ErrNotReady,
                        row->Name);
  }
  if (row->Status != kStatusReady && row->Status != kStatusFailed) {
    return errs::Errorf("{}: workspace {} is {}", ErrNotReady, row->Name, row->Status);
  }
  ++starting_[workspace_id];
  auto done = std::make_shared<std::atomic<bool>>(false);
  return ReleaseFunc([this, done, workspace_id] {
    if (done->exchange(true)) return;
    std::lock_guard lock(mu_);
    auto it = starting_.find(workspace_id);
    if (it != starting_.end() && --it->second < 1) starting_.erase(it);
  });
}

void Manager::Release(const std::string& id) {
  std::lock_guard lock(mu_);
  busy_.erase(id);
}

errs::Result<store::Workspace> Manager::SetStatus(const ctx::Context& ctx, const std::string& id,
                                                  std::string_view status) {
  std::lock_guard lock(mu_);
  return SetStatusLocked(ctx, id, status);
}

errs::Result<store::Workspace> Manager::SetStatusLocked(const ctx::Context& ctx, const std::string& id,
                                                        std::string_view status) {
  auto row = c_.Store->Workspace(ctx, id);
  if (!row.ok()) return row.error();
  row->Status = std::string(status);
  if (errs::Error err = c_.Store->UpdateWorkspace(ctx, *row)) return err;
  PublishWorkspace(*row);
  return row;
}

void Manager::PublishWorkspace(const store::Workspace& row) {
  if (c_.Bus == nullptr) return;
  auto event = std::make_unique<v1::Event>();
  *event->mutable_workspace_changed() = Proto(row);
  c_.Bus->Publish(std::move(event), /*durable=*/true);
}

gitx::Git Manager::Git() const {
  if (!c_.Env) return gitx::Git{};
  return gitx::Git{c_.Env()};
}

v1::Workspace Manager::Proto(const store::Workspace& row) const {
  v1::Workspace w = rpc::WorkspaceToProto(row);
  if (c_.Decorate) c_.Decorate(&w);
  return w;
}

}  // namespace corvane::workspace
