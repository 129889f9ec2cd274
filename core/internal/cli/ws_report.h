// What the workspace commands print once a workspace was made or set up:
// the path, the started session, or the failed setup's output.
#ifndef CORVANE_CLI_WS_REPORT_H_
#define CORVANE_CLI_WS_REPORT_H_

#include <string>

#include "core/internal/cli/connect.h"
#include "core/internal/cli/invocation.h"
#include "core/internal/errs/error.h"
#include "corvane/v1/workspace.pb.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace corvane::cli {

// The workspace's path, or with --json the response; for a failed setup
// also its output on standard error and "setup failed in workspace %s; fix
// the script and run orvik ws setup %s".
errs::Error ReportSetup(Invocation& inv, const google::protobuf::Message& response, const v1::Workspace& ws,
                        const std::string& output);

// The workspace's path and "session <id>"; with --json one object of
// created's members and the session under "session". A failure text (or
// neither id nor failure: "orvikd started none") fails with "workspace %s
// created, but starting the session failed: ...".
errs::Error ReportSession(Invocation& inv, const Conn& conn, const v1::Workspace& ws,
                          const google::protobuf::Message& created, const std::string& session_id,
                          std::string failure);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_WS_REPORT_H_
