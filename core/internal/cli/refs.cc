/*
 * Turns what a person typed, or the folder they are in, into a project, workspace or session
 * record. The Resolve functions fetch a list from the daemon over the caller's connection and scan
 * it here; a full session id is first tried with a single lookup. An exact id wins over names and
 * prefixes, and a project name or session prefix that fits several records ends in an error
 * listing their ids. The folder lookups share one template that picks the deepest containing path.
 * Nothing is kept between calls, so a second Resolve call asks the daemon again.
 */
#include "core/internal/cli/refs.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/internal/ids/ids.h"
#include "core/internal/paths/join.h"
#include "core/internal/rpc/status.h"
#include "core/internal/strfmt/quote.h"
#include "corvane/v1/project.client.h"
#include "corvane/v1/session.client.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

std::string Joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

// path with its links resolved, or only cleaned when that fails.
std::string RealPath(const std::string& path) {
  // realpath needs a buffer of PATH_MAX bytes when the caller supplies one.
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return paths::Clean(path);
  return buf;
}

// Whether dir is root or lies below it, lexically.
bool Within(const std::string& dir, const std::string& root) {
  // An absolute and a relative path cannot be compared without knowing the current folder, so a
  // mixed pair counts as outside.
  const bool dir_abs = !dir.empty() && dir.front() == '/';
  const bool root_abs = !root.empty() && root.front() == '/';
  if (dir_abs != root_abs) return false;
  const std::string d = paths::Clean(dir), r = paths::Clean(root);
  if (d == r || r == "/") return true;
  // A root of "." holds any relative path that does not climb out of it; the prefix test below
  // would miss these, since "src" does not start with "./".
  if (r == ".") return d != ".." && !d.starts_with("../");
  // The slash test keeps siblings apart: "/src/webapp" starts with "/src/web", but its byte at
  // index 8 is "a", so it is outside.
  return d.size() > r.size() && d.starts_with(r) && d[r.size()] == '/';
}

errs::Result<std::vector<v1::Project>> ListProjects(const ctx::Context& ctx, const Conn& conn) {
  CallContext c(ctx);
  v1::ListProjectsResponse resp;
  h2rpc::Status status =
      v1::ProjectServiceClient::NewStub(conn)->ListProjects(c.get(), v1::ListProjectsRequest(), &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list projects");
  return std::vector<v1::Project>(resp.projects().begin(), resp.projects().end());
}

// Callers pass an empty project_id to search across projects, and a project's id to see its
// workspaces alone.
errs::Result<std::vector<v1::Workspace>> ListWorkspaces(const ctx::Context& ctx, const Conn& conn,
                                                        const std::string& project_id) {
  CallContext c(ctx);
  v1::ListWorkspacesRequest req;
  req.set_project_id(project_id);
  v1::ListWorkspacesResponse resp;
  h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(conn)->ListWorkspaces(c.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list workspaces");
  return std::vector<v1::Workspace>(resp.workspaces().begin(), resp.workspaces().end());
}

// The index of the record whose path holds dir most closely, or -1.
template <typename Record>
int Innermost(const std::vector<Record>& records, const std::string& dir) {
  const std::string real = RealPath(dir);
  int best = -1;
  size_t best_len = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string root = RealPath(records[i].path());
    // Roots that hold the same folder are all ancestors of it, so the longer one is the deeper
    // one. For /home/demo/wt/src, the root /home/demo/wt (13 bytes) beats /home/demo (10). The
    // strict comparison keeps the first listed of equal roots.
    if (Within(real, root) && (best < 0 || root.size() > best_len)) {
      best = static_cast<int>(i);
      best_len = root.size();
    }
  }
  return best;
}

}  // namespace

std::string CurrentDir() {
  char buf[PATH_MAX];
  // getcwd fails when the folder has been removed or its path does not fit; callers must treat the
  // empty result as unknown.
  if (getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

errs::Result<v1::Project> MatchProject(const std::vector<v1::Project>& projects, const std::string& ref) {
  std::string abs;
  // Only "." and references with a slash are read as paths. A bare ".." is not, and is compared
  // with ids and names alone.
  if (ref == "." || ref.find('/') != std::string::npos) {
    if (!ref.empty() && ref.front() == '/') {
      abs = paths::Clean(ref);
    } else if (std::string cwd = CurrentDir(); !cwd.empty()) {
      abs = paths::Join({cwd, ref});
    }
  }
  std::vector<const v1::Project*> named;
  for (const v1::Project& p : projects) {
    // An empty abs means there is no path to compare; without that test, a project with an empty
    // path would match any plain name.
    if (p.id() == ref || (!abs.empty() && p.path() == abs)) return p;
    // Names are collected rather than returned, because a project later in the list may still
    // match by id or path.
    if (p.name() == ref) named.push_back(&p);
  }
  if (named.empty()) return errs::Join("no project " + strfmt::Quote(ref), {ErrNoProject});
  if (named.size() == 1) return *named[0];
  std::vector<std::string> ids;
  for (const v1::Project* p : named) ids.push_back(p->id());
  return errs::Errorf("project name {} is ambiguous, use an id: {}", strfmt::Quote(ref), Joined(ids));
}

errs::Result<v1::Project> ResolveProject(const ctx::Context& ctx, const Conn& conn, const std::string& ref) {
  auto projects = ListProjects(ctx, conn);
  if (!projects.ok()) return projects.error();
  return MatchProject(*projects, ref);
}

errs::Result<v1::Workspace> ResolveWorkspace(const ctx::Context& ctx, const Conn& conn, const std::string& ref,
                                             const std::string& dir) {
  std::string r = ref;
  if (r.empty()) {
    const char* env = getenv("ORVIK_WORKSPACE");
    // A variable that is set but empty behaves like an unset one: both go on to the folder lookup.
    if (env != nullptr) r = env;
  }
  if (r.empty()) return WorkspaceFromCwd(ctx, conn, dir);

  // The first slash splits the reference, so "demo/feat/x" means workspace "feat/x" in project
  // "demo". The project part can therefore hold no slash itself: it is an id, a name or ".", as in
  // "./main".
  const size_t slash = r.find('/');
  if (slash == std::string::npos) {
    auto all = ListWorkspaces(ctx, conn, "");
    if (!all.ok()) return all.error();
    for (const v1::Workspace& w : *all) {
      if (w.id() == r) return w;
    }
    return errs::Errorf("no workspace {}", strfmt::Quote(r));
  }
  const std::string name = r.substr(slash + 1);
  auto project = ResolveProject(ctx, conn, r.substr(0, slash));
  if (!project.ok()) return project.error();
  auto workspaces = ListWorkspaces(ctx, conn, project->id());
  if (!workspaces.ok()) return workspaces.error();
  for (const v1::Workspace& w : *workspaces) {
    if (w.name() == name) return w;
  }
  // Shows the project's name even when it was given by id, or as ".".
  return errs::Errorf("no workspace {} in project {}", strfmt::Quote(name), strfmt::Quote(project->name()));
}

errs::Result<v1::Session> MatchSession(const std::vector<v1::Session>& sessions, const std::string& ref) {
  std::vector<const v1::Session*> prefixed;
  for (const v1::Session& s : sessions) {
    // Returns at once even if prefixes were already collected: with ids "abcde" and "abcd", the
    // reference "abcd" is the second session, not an ambiguity.
    if (s.id() == ref) return s;
    // A shorter reference can still match a whole id above, but is never tried as a prefix; an
    // empty one would otherwise fit every session.
    if (ref.size() >= kMinSessionPrefix && s.id().starts_with(ref)) prefixed.push_back(&s);
  }
  if (prefixed.size() == 1) return *prefixed[0];
  if (prefixed.size() > 1) {
    std::vector<std::string> ids;
    for (const v1::Session* s : prefixed) ids.push_back(s->id());
    return errs::Errorf("session {} is ambiguous: {}", strfmt::Quote(ref), Joined(ids));
  }
  if (ref.size() >= kMinSessionPrefix) return errs::Errorf("no session {}", strfmt::Quote(ref));
  return errs::Errorf("session reference {} must be an id or at least {} characters of one", strfmt::Quote(ref),
                      kMinSessionPrefix);
}

errs::Result<v1::Session> ResolveSession(const ctx::Context& ctx, const Conn& conn, const std::string& ref) {
  // A full id is asked for alone: a list of every session would make each
  // command cost as much as the daemon holds. Whatever it does not find
  // (or any failure) goes through the list, whose answer and errors decide.
  if (ids::Valid(ref)) {
    CallContext c(ctx);
    v1::GetSessionRequest req;
    req.set_id(ref);
    v1::GetSessionResponse resp;
    if (v1::SessionServiceClient::NewStub(conn)->GetSession(c.get(), req, &resp).ok()) return resp.session();
  }
  CallContext c(ctx);
  v1::ListSessionsRequest req;
  // Ended sessions count both as matches and as reasons for a prefix to be ambiguous.
  req.set_include_ended(true);
  v1::ListSessionsResponse resp;
  h2rpc::Status status = v1::SessionServiceClient::NewStub(conn)->ListSessions(c.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list sessions");
  return MatchSession(std::vector<v1::Session>(resp.sessions().begin(), resp.sessions().end()), ref);
}

errs::Result<v1::Project> ProjectFromCwd(const ctx::Context& ctx, const Conn& conn, const std::string& dir) {
  auto projects = ListProjects(ctx, conn);
  if (!projects.ok()) return projects.error();
  return ProjectContaining(*projects, dir);
}

errs::Result<v1::Project> ProjectContaining(const std::vector<v1::Project>& projects, const std::string& dir) {
  int i = Innermost(projects, dir);
  // The message shows dir as the caller gave it, not the resolved path that was compared.
  if (i < 0) return errs::Errorf("{} is not inside a project, pass --project", dir);
  return projects[static_cast<size_t>(i)];
}

errs::Result<v1::Workspace> WorkspaceFromCwd(const ctx::Context& ctx, const Conn& conn, const std::string& dir) {
  auto workspaces = ListWorkspaces(ctx, conn, "");
  if (!workspaces.ok()) return workspaces.error();
  int i = Innermost(*workspaces, dir);
  if (i < 0) return errs::Errorf("{} is not inside a workspace, pass a workspace", dir);
  return (*workspaces)[static_cast<size_t>(i)];
}

}  // namespace corvane::cli
