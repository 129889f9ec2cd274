// The workspace manager's sentinel errors.
//
// Each is reported wrapped by a detail after it, so the message reads
// "workspace: not ready: workspace fox is busy" while callers still test
// the sentinel by identity:
//
//   if (errs::Is(err, workspace::ErrNotReady)) ...
//
// The daemon maps each one to a status code at its RPC boundary.
#ifndef CORVANE_WORKSPACE_ERRORS_H_
#define CORVANE_WORKSPACE_ERRORS_H_

#include "core/internal/errs/error.h"

namespace corvane::workspace {

inline const errs::Error ErrInvalid = errs::New("workspace: invalid request");
inline const errs::Error ErrExists = errs::New("workspace: already exists");
inline const errs::Error ErrNameTaken = errs::New("workspace: name already in use");
// Busy with a long operation, or in a status that admits no session.
inline const errs::Error ErrNotReady = errs::New("workspace: not ready");
inline const errs::Error ErrDirty = errs::New("workspace: worktree has uncommitted changes");
inline const errs::Error ErrCheckout = errs::New("workspace: operation not allowed on the checkout");
inline const errs::Error ErrScriptsChanged = errs::New("workspace: scripts changed since they were shown");
inline const errs::Error ErrBranchTaken = errs::New("workspace: branch belongs to something else");
inline const errs::Error ErrBranchDiverged = errs::New("workspace: branch has commits the pull request does not");

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_ERRORS_H_
