// References: how commands name projects, workspaces and sessions.
//
// A reference is what a person types: an id, a path, a name, a
// "project/name" pair, an id prefix, or nothing when the current folder or
// ORVIK_WORKSPACE says which. Resolution asks the daemon only for its
// lists, over a connection the command already holds (it never starts the
// daemon), and matches here:
//
//   auto project = ResolveProject(inv.ctx, *conn, ref);
//   if (!project.ok()) return project.error();   // "no project \"web\"" ...
//
// The Match functions are the matching alone, over lists in the daemon's
// order. A failed list call keeps the daemon's status in the error, so the
// command's error line shows its message alone.
#ifndef CORVANE_CLI_REFS_H_
#define CORVANE_CLI_REFS_H_

#include <string>
#include <vector>

#include "core/internal/cli/connect.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::cli {

// A project reference that matches nothing: the error's text is
// "no project %q" and it wraps this sentinel.
inline const errs::Error ErrNoProject = errs::New("no such project");

// The shortest session id prefix that is looked up.
inline constexpr size_t kMinSessionPrefix = 4;

// The project whose id equals ref, or whose path equals ref made absolute
// (for "." and references with a "/": against the current folder, cleaned,
// links not resolved); an id or path match anywhere wins over name matches.
// Else the one project of that name. Errors: "list projects: ...";
// ErrNoProject "no project %q"; "project name %q is ambiguous, use an id:
// <id>, <id>".
errs::Result<v1::Project> ResolveProject(const ctx::Context& ctx, const Conn& conn, const std::string& ref);
errs::Result<v1::Project> MatchProject(const std::vector<v1::Project>& projects, const std::string& ref);

// The workspace ref names: empty takes $ORVIK_WORKSPACE, and when that is
// empty too the workspace containing dir (WorkspaceFromCwd). Without "/"
// an id ("no workspace %q"); with one, "<project ref>/<name>" ("no
// workspace %q in project %q", name and project name). Errors of
// ResolveProject unchanged; "list workspaces: ...".
errs::Result<v1::Workspace> ResolveWorkspace(const ctx::Context& ctx, const Conn& conn, const std::string& ref,
                                             const std::string& dir);

// The session with id ref, else the one session whose id starts with ref
// (at least kMinSessionPrefix bytes), ended sessions included. A full id
// is looked up alone, the list is read only when it is not found. Errors:
// "list sessions: ..."; "session %q is ambiguous: <id>, <id>"; "no session
// %q"; "session reference %q must be an id or at least 4 characters of
// one" for a shorter reference.
errs::Result<v1::Session> ResolveSession(const ctx::Context& ctx, const Conn& conn, const std::string& ref);
errs::Result<v1::Session> MatchSession(const std::vector<v1::Session>& sessions, const std::string& ref);

// The innermost project (workspace) whose folder, links resolved, is dir
// or contains it; of equally long ones the first listed. Errors: "list
// projects: ..." ("list workspaces: ..."); "<dir> is not inside a project,
// pass --project" ("<dir> is not inside a workspace, pass a workspace"),
// dir as given.
errs::Result<v1::Project> ProjectFromCwd(const ctx::Context& ctx, const Conn& conn, const std::string& dir);
errs::Result<v1::Project> ProjectContaining(const std::vector<v1::Project>& projects, const std::string& dir);
errs::Result<v1::Workspace> WorkspaceFromCwd(const ctx::Context& ctx, const Conn& conn, const std::string& dir);

// The current folder as this process sees it; empty when it cannot be
// read.
std::string CurrentDir();

}  // namespace corvane::cli

#endif  // CORVANE_CLI_REFS_H_
