/*
 * Keeps the set of busy workspaces and writes status changes to the store and the bus, with one
 * mutex ordering both. A long operation enters busy through Claim, or directly while holding mu,
 * and leaves through Release. SetStatus and Release take mu themselves, so code already holding it
 * uses SetStatusLocked or erases the id directly. Publishing goes through Proto, which applies the
 * configured decoration to the wire message.
 */
#include "core/internal/workspace/state.h"

#include <memory>
#include <utility>

#include "core/internal/wire/rows.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {

// c is declared before sessions, so the pointer is read from the member that has already received
// the configuration, not from the moved-from parameter.
State::State(Config config) : c(std::move(config)), sessions(c.Sessions) {
  if (c.SetupTimeout == clock::Duration::zero()) c.SetupTimeout = kDefaultSetupTimeout;
  if (c.TeardownTimeout == clock::Duration::zero()) c.TeardownTimeout = kDefaultTeardownTimeout;
  if (c.User.BranchPrefix.empty()) c.User.BranchPrefix = "orvik";
}

void State::Release(const std::string& id) {
  std::lock_guard lock(mu);
  busy.erase(id);
}

errs::Error State::Claim(const store::Workspace& row) {
  std::lock_guard lock(mu);
  if (busy.contains(row.ID)) return errs::Errorf("{}: workspace {} is busy", ErrNotReady, row.Name);
  busy.insert(row.ID);
  return {};
}

errs::Result<store::Workspace> State::SetStatus(const ctx::Context& ctx, const std::string& id,
                                                std::string_view status) {
  std::lock_guard lock(mu);
  return SetStatusLocked(ctx, id, status);
}

errs::Result<store::Workspace> State::SetStatusLocked(const ctx::Context& ctx, const std::string& id,
                                                      std::string_view status) {
  auto row = c.Store->Workspaces().Workspace(ctx, id);
  if (!row.ok()) return row.error();
  row->Status = std::string(status);
  // Publishing follows a successful write with mu still held, so events leave in the order of the
  // writes made here.
  if (errs::Error err = c.Store->Workspaces().UpdateWorkspace(ctx, *row)) return err;
  PublishWorkspace(*row);
  return row;
}

errs::Error State::CheckIdle(const ctx::Context& ctx, const store::Workspace& row) {
  auto live = c.Store->Sessions().Sessions(ctx, store::SessionFilter{.WorkspaceID = row.ID, .Live = true});
  if (!live.ok()) return live.error();
  if (!live->empty()) {
    return errs::Errorf("{}: workspace {} has {} running sessions; stop them first", store::ErrLiveSessions,
                        row.Name, live->size());
  }
  // A session that has been admitted may not be in the store yet, so the live list alone could
  // make the workspace look idle.
  if (starting.contains(row.ID)) {
    return errs::Errorf("{}: workspace {} is starting a session", ErrNotReady, row.Name);
  }
  return {};
}

v1::Workspace State::Proto(const store::Workspace& row) const {
  v1::Workspace w = wire::WorkspaceToProto(row);
  if (c.Decorate) c.Decorate(&w);
  return w;
}

void State::PublishWorkspace(const store::Workspace& row, bool durable) {
  if (c.Bus == nullptr) return;
  auto event = std::make_unique<v1::Event>();
  *event->mutable_workspace_changed() = Proto(row);
  c.Bus->Publish(std::move(event), durable);
}

gitx::Git State::Git() const {
  if (!c.Env) return gitx::Git{};
  return gitx::Git{c.Env()};
}

}  // namespace corvane::workspace
