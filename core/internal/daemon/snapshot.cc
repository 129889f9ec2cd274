// The whole state of the daemon, as a new subscriber first receives it.
#include "core/internal/daemon/layouts.h"
#include "core/internal/daemon/server.h"
#include "core/internal/daemon/wire.h"
#include "core/internal/forgehosts/hosts.h"
#include "core/internal/wire/rows.h"
#include "core/internal/workspace/project.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {

// Reads the rows first and clears out only afterwards, so a failed read leaves out as it was.
// Without a project manager the bare row is converted.
errs::Error Server::ListProjects(const ctx::Context& ctx, std::vector<v1::Project>* out) const {
  auto rows = store->Projects().Projects(ctx);
  if (!rows.ok()) return rows.error();
  out->clear();
  out->reserve(rows->size());
  for (const corvane::store::Project& row : *rows) {
    out->push_back(projects != nullptr ? projects->ProjectToProto(ctx, row) : wire::ProjectProto(row));
  }
  return {};
}

// An empty project_id means the workspaces of all projects, grouped by project in the store's
// order.
errs::Error Server::ListWorkspaces(const ctx::Context& ctx, const std::string& project_id,
                               std::vector<v1::Workspace>* out) const {
  // Cleared before any read, unlike in ListProjects: when a later project fails, out keeps the
  // rows of the projects before it.
  out->clear();
  std::vector<std::string> ids;
  if (!project_id.empty()) {
    ids.push_back(project_id);
  } else {
    auto all = store->Projects().Projects(ctx);
    if (!all.ok()) return all.error();
    for (const corvane::store::Project& p : *all) ids.push_back(p.ID);
  }
  // Through the manager's Proto, which decorates them once activity, diff
  // statistics and pull requests are tracked.
  for (const std::string& id : ids) {
    auto rows = store->Workspaces().Workspaces(ctx, id);
    if (!rows.ok()) return rows.error();
    for (const corvane::store::Workspace& w : *rows) {
      out->push_back(workspaces != nullptr ? workspaces->Proto(w) : wire::WorkspaceToProto(w));
    }
  }
  return {};
}

// Appends to out without clearing it, so the caller passes an empty message, and discards it on
// error because it may be partly filled. The store and settings are required; the other components
// may be null, which falls back to store rows or leaves their list empty.
errs::Error Server::Snapshot(const ctx::Context& ctx, v1::Snapshot* out) const {
  std::vector<v1::Project> all;
  if (errs::Error err = ListProjects(ctx, &all)) return err;
  for (v1::Project& p : all) *out->add_projects() = std::move(p);

  // Reads the projects back from out, as those in all have been moved from. One query per project
  // keeps the workspaces in project order.
  for (const v1::Project& p : out->projects()) {
    std::vector<v1::Workspace> rows;
    if (errs::Error err = ListWorkspaces(ctx, p.id(), &rows)) return err;
    for (v1::Workspace& w : rows) *out->add_workspaces() = std::move(w);
  }

  // Ended sessions included, oldest first; through the supervisor, which
  // adds what only a live host knows.
  if (supervisor != nullptr) {
    // The empty second argument sets no workspace filter. An error here fails the whole snapshot
    // instead of passing for a daemon without sessions.
    auto sessions = supervisor->List(ctx, "", /*include_ended=*/true);
    if (!sessions.ok()) return sessions.error();
    for (v1::Session& s : *sessions) *out->add_sessions() = std::move(s);
  } else {
    auto sessions = store->Sessions().Sessions(ctx, corvane::store::SessionFilter{});
    if (!sessions.ok()) return sessions.error();
    for (const corvane::store::Session& s : *sessions) *out->add_sessions() = wire::SessionToProto(s);
  }

  if (notifications != nullptr) {
    for (v1::SessionNotification& n : notifications->Unread()) *out->add_notifications() = std::move(n);
  }

  if (layouts != nullptr) {
    std::vector<std::string> ids;
    // Layouts are asked for by the workspaces already added, so this step has to follow the
    // workspace loop.
    for (const v1::Workspace& w : out->workspaces()) ids.push_back(w.id());
    for (v1::WorkspaceLayout& l : layouts->Snapshot(ids)) *out->add_layouts() = std::move(l);
  }

  if (forge_hosts != nullptr) {
    for (v1::ForgeHost& h : forge_hosts->List()) *out->add_forge_hosts() = std::move(h);
  }

  SettingsProto(*settings, out->mutable_settings());
  return {};
}

}  // namespace corvane::daemon
