/*
 * Resolves typed project and workspace references to records, over gRPC list calls on the caller's
 * connection. A workspace reference with a slash goes through the project lookup first, then
 * through that project's workspaces; one without is matched against ids. With no reference and no
 * environment value, the innermost workspace around the given folder is taken. Failed calls are
 * wrapped with the name of the list that failed.
 */
#include "core/internal/cli/resolve.h"

#include <grpcpp/grpcpp.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/internal/rpc/status.h"
#include "core/internal/strfmt/quote.h"
#include "corvane/v1/project.grpc.pb.h"
#include "corvane/v1/workspace.grpc.pb.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

errs::Result<std::vector<v1::Workspace>> listWorkspaces(const ctx::Context& ctx, const Conn& conn,
                                                        const std::string& project_id) {
  CallContext c(ctx);
  v1::ListWorkspacesRequest req;
  req.set_project_id(project_id);
  v1::ListWorkspacesResponse resp;
  grpc::Status status = v1::WorkspaceService::NewStub(conn)->ListWorkspaces(c.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list workspaces");
  return std::vector<v1::Workspace>(resp.workspaces().begin(), resp.workspaces().end());
}

// The path with links resolved, or cleaned lexically when that fails.
std::string realPath(const std::string& path) {
  std::error_code ec;
  // canonical fails for a path that does not exist; the error_code overload reports that as a
  // value instead of throwing.
  fs::path real = fs::canonical(path, ec);
  return ec ? fs::path(path).lexically_normal().string() : real.string();
}

bool within(const std::string& dir, const std::string& root) {
  if (fs::path(dir).is_absolute() != fs::path(root).is_absolute()) return false;
  // The relative path tells where dir lies: from root "/a/b", "/a/b/c" gives "c" and is inside,
  // while "/a/bc" gives "../bc" and is outside.
  const std::string rel = fs::path(dir).lexically_relative(root).string();
  // lexically_relative returns an empty path when it can find no relation.
  if (rel.empty()) return false;
  if (rel == ".") return true;
  return rel != ".." && !rel.starts_with("../");
}

errs::Result<v1::Workspace> workspaceFromCwd(const ctx::Context& ctx, const Conn& conn, const std::string& dir) {
  auto all = listWorkspaces(ctx, conn, "");
  if (!all.ok()) return all.error();
  const std::string real = realPath(dir);
  const v1::Workspace* best = nullptr;
  size_t best_len = 0;
  for (const v1::Workspace& w : *all) {
    const std::string root = realPath(w.path());
    // Containing roots are all ancestors of one folder, so the longest is the innermost; on equal
    // length the first listed stays.
    if (within(real, root) && (best == nullptr || root.size() > best_len)) {
      // best points into the list, which must stay alive and unchanged until the return.
      best = &w;
      best_len = root.size();
    }
  }
  if (best == nullptr) return errs::Errorf("{} is not inside a workspace, pass a workspace", dir);
  return *best;
}

}  // namespace

errs::Result<v1::Project> ResolveProject(const ctx::Context& ctx, const Conn& conn, const std::string& ref) {
  CallContext c(ctx);
  v1::ListProjectsResponse resp;
  grpc::Status status = v1::ProjectService::NewStub(conn)->ListProjects(c.get(), v1::ListProjectsRequest(), &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list projects");
  std::string abs;
  if (ref == "." || ref.find('/') != std::string::npos) {
    std::error_code ec;
    fs::path a = fs::absolute(ref, ec);
    // If the path cannot be made absolute, abs stays empty and the reference can match by id or
    // name alone.
    if (!ec) abs = a.lexically_normal().string();
    // lexically_normal keeps a trailing slash, and "." becomes "/src/demo/" when run in /src/demo.
    // Without this step it would not equal a path stored as "/src/demo". The size test leaves the
    // root "/" whole.
    if (abs.size() > 1 && abs.ends_with('/')) abs.pop_back();
  }
  std::vector<const v1::Project*> named;
  for (const v1::Project& p : resp.projects()) {
    if (p.id() == ref || (!abs.empty() && p.path() == abs)) return p;
    // Kept aside until the loop ends, since a later project may match by id or path and wins then.
    if (p.name() == ref) named.push_back(&p);
  }
  if (named.empty()) return errs::Join(fmt::format("no project {}", strfmt::Quote(ref)), {ErrNoProject});
  if (named.size() == 1) return *named[0];
  std::string ids;
  for (const v1::Project* p : named) ids += (ids.empty() ? "" : ", ") + p->id();
  return errs::Errorf("project name {} is ambiguous, use an id: {}", strfmt::Quote(ref), ids);
}

errs::Result<v1::Workspace> ResolveWorkspace(const ctx::Context& ctx, const Conn& conn, const std::string& ref,
                                             const std::string& dir) {
  std::string r = ref;
  if (r.empty()) {
    const char* env = std::getenv("ORVIK_WORKSPACE");
    r = env != nullptr ? env : "";
  }
  if (r.empty()) return workspaceFromCwd(ctx, conn, dir);
  const size_t slash = r.find('/');
  if (slash == std::string::npos) {
    auto all = listWorkspaces(ctx, conn, "");
    if (!all.ok()) return all.error();
    for (const v1::Workspace& w : *all) {
      if (w.id() == r) return w;
    }
    return errs::Errorf("no workspace {}", strfmt::Quote(r));
  }
  const std::string name = r.substr(slash + 1);
  // The part before the first slash contains none, so here a project is named by id, name or ".",
  // not by a longer path.
  auto project = ResolveProject(ctx, conn, r.substr(0, slash));
  if (!project.ok()) return project.error();
  auto all = listWorkspaces(ctx, conn, project->id());
  if (!all.ok()) return all.error();
  for (const v1::Workspace& w : *all) {
    if (w.name() == name) return w;
  }
  return errs::Errorf("no workspace {} in project {}", strfmt::Quote(name), strfmt::Quote(project->name()));
}

}  // namespace corvane::cli
