// Stored rows as wire messages: the one place for these conversions, so
// that rows know no wire and the transport knows no rows.
//
// The conversions fill only what the row holds; the callers add what they
// derive (a workspace's activity, diff, git state and pull request; a
// session's title, attaches and socket). Enumerated words match exactly, and
// a word the wire does not know becomes the enum's UNSPECIFIED value. Times
// go through rpc::Timestamp (timestamp.h).
#ifndef CORVANE_WIRE_ROWS_H_
#define CORVANE_WIRE_ROWS_H_

#include <string_view>

#include "core/internal/clock/time.h"
#include "core/internal/rpc/timestamp.h"  // rpc::Timestamp for the callers' own fields
#include "core/internal/store/rows.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::wire {

// Every field the row holds: archive and last-view times only when set,
// created_from_pull_request only for a number above 0.
v1::Workspace WorkspaceToProto(const store::Workspace& w);

// Every field the row holds: exit_code and ended_at only when set. The row's
// texts are moved: a list of many sessions drops its rows right after.
v1::Session SessionToProto(store::Session s);

v1::WorkspaceKind WorkspaceKind(std::string_view kind);
v1::WorkspaceStatus WorkspaceStatus(std::string_view status);
v1::SessionRole SessionRole(std::string_view role);
v1::SessionStatus SessionStatus(std::string_view status);
v1::SessionEndReason EndReason(std::string_view reason);
v1::RestoreOutcome RestoreOutcome(std::string_view outcome);

// The project as its stored row has it. The repository's own configuration
// (scripts, files to copy, its base branch) is not read here: the workspace
// manager's conversion adds it.
v1::Project ProjectProto(const store::Project& p);

}  // namespace corvane::wire

#endif  // CORVANE_WIRE_ROWS_H_
