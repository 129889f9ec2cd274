// The whole state of the daemon, as a new subscriber first receives it.
#include "core/internal/daemon/server.h"
#include "core/internal/daemon/wire.h"
#include "core/internal/forgehosts/hosts.h"
#include "core/internal/rpc/convert.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {

errs::Error Server::Projects(const ctx::Context& ctx, std::vector<v1::Project>* out) const {
  auto rows = store->Projects(ctx);
  if (!rows.ok()) return rows.error();
  out->clear();
  out->reserve(rows->size());
  for (const corvane::store::Project& row : *rows) out->push_back(ProjectProto(row));
  return {};
}

errs::Error Server::Snapshot(const ctx::Context& ctx, v1::Snapshot* out) const {
  std::vector<v1::Project> all;
  if (errs::Error err = Projects(ctx, &all)) return err;
  for (v1::Project& p : all) *out->add_projects() = std::move(p);

  // Through the manager, which decorates them once activity, diff
  // statistics and pull requests are tracked.
  for (const v1::Project& p : out->projects()) {
    auto workspaces = store->Workspaces(ctx, p.id());
    if (!workspaces.ok()) return workspaces.error();
    for (const corvane::store::Workspace& w : *workspaces) {
      *out->add_workspaces() = manager != nullptr ? manager->Proto(w) : rpc::WorkspaceToProto(w);
    }
  }

  // The rows as stored, ended sessions included, oldest first; the session
  // supervisor adds what only a live host knows when it arrives.
  auto sessions = store->Sessions(ctx, corvane::store::SessionFilter{});
  if (!sessions.ok()) return sessions.error();
  for (const corvane::store::Session& s : *sessions) *out->add_sessions() = rpc::SessionToProto(s);

  if (notifications != nullptr) {
    for (v1::SessionNotification& n : notifications->Unread()) *out->add_notifications() = std::move(n);
  }

  // Pane layouts stay empty until their store exists.
  if (forgeHosts != nullptr) {
    for (v1::ForgeHost& h : forgeHosts->List()) *out->add_forge_hosts() = std::move(h);
  }

  SettingsProto(*settings, out->mutable_settings());
  return {};
}

}  // namespace corvane::daemon
