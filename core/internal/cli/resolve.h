// References that people type for projects and workspaces, turned into the
// records they name with the daemon's list calls over a connection the
// caller holds. All matching happens here; the daemon sees only the lists.
//
//   auto ws = ResolveWorkspace(inv.ctx, conn, "demo/feat", "");
//   if (!ws.ok()) return ws.error();
//
// A project reference is an id, a path (when it is "." or holds a "/"), or
// a name; an id or path match wins over names. A workspace reference is an
// id or "<project>/<name>"; an empty one means $ORVIK_WORKSPACE, then the
// workspace that holds dir. Errors: "no project %q" (wrapping
// ErrNoProject), "project name %q is ambiguous, use an id: <ids>",
// "no workspace %q", "no workspace %q in project %q",
// "%s is not inside a workspace, pass a workspace", and the list calls'
// failures as "list projects: ..." and "list workspaces: ...".
#ifndef CORVANE_CLI_RESOLVE_H_
#define CORVANE_CLI_RESOLVE_H_

#include <string>

#include "core/internal/cli/connect.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::cli {

inline const errs::Error ErrNoProject = errs::New("no such project");

errs::Result<v1::Project> ResolveProject(const ctx::Context& ctx, const Conn& conn, const std::string& ref);

// dir is where to look when the reference and $ORVIK_WORKSPACE are empty.
errs::Result<v1::Workspace> ResolveWorkspace(const ctx::Context& ctx, const Conn& conn, const std::string& ref,
                                             const std::string& dir);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_RESOLVE_H_
