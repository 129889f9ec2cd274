// Kept for the code that still names the conversions by their old home;
// they live in wire/rows.h.
#ifndef CORVANE_RPC_CONVERT_H_
#define CORVANE_RPC_CONVERT_H_

#include "core/internal/rpc/timestamp.h"
#include "core/internal/wire/rows.h"

namespace corvane::rpc {

using wire::EndReason;
using wire::RestoreOutcome;
using wire::SessionRole;
using wire::SessionStatus;
using wire::SessionToProto;
using wire::WorkspaceKind;
using wire::WorkspaceStatus;
using wire::WorkspaceToProto;

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_CONVERT_H_
