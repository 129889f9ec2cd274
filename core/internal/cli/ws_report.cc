/*
 * Turns the outcome of a workspace command into output and an error for the caller. Plain output
 * starts with the path, except after a failed setup, while JSON is held back until it is known
 * whether a session can be added, so that one document is printed. ReportSetup works from the
 * response alone; ReportSession may ask the daemon again, for the project's name after a failure
 * or for the whole session. Both return an error for a failed setup or start even when they have
 * already printed something.
 */
#include "core/internal/cli/ws_report.h"


#include <algorithm>

#include "core/internal/cli/json.h"
#include "core/internal/cli/message_json.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/visible.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/session.client.h"

namespace corvane::cli {

namespace {

std::string Text(const std::string& s) { return Visible(s, true); }

// One object: base's members and each keyed message as a member, in byte
// order of the names.
errs::Result<Json> Combined(const google::protobuf::Message& base, const std::string& key,
                            const google::protobuf::Message& keyed) {
  auto top = MessageJson(base);
  if (!top.ok()) return top.error();
  auto sub = MessageJson(keyed);
  if (!sub.ok()) return sub.error();
  // The new key is appended and then sorted into place: workspace followed by session comes out as
  // session, workspace. The key must not be one that base already has, because duplicates are not
  // merged.
  std::vector<Json::Member> members = top->members();
  members.emplace_back(key, std::move(*sub));
  std::stable_sort(members.begin(), members.end(),
                   [](const Json::Member& a, const Json::Member& b) { return a.first < b.first; });
  return Json::Object(std::move(members));
}

}  // namespace

errs::Error ReportSetup(Invocation& inv, const google::protobuf::Message& response, const v1::Workspace& ws,
                        const std::string& output) {
  Printer p = PrinterFor(inv);
  const bool failed = ws.status() == v1::WORKSPACE_STATUS_FAILED;
  if (p.JSON) {
    // Printed for a failed setup too, before the error below is returned. Plain output leaves the
    // path out in that case.
    if (errs::Error err = p.Message(response)) return err;
  } else if (!failed) {
    if (errs::Error err = p.Line(Text(ws.path()))) return err;
  }
  if (!failed) return {};
  if (!output.empty()) {
    *inv.err << Text(output);
    // Ends the output with a newline, so that the error message starts on its own line.
    if (output.back() != '\n') *inv.err << '\n';
  }
  return errs::Errorf("setup failed in workspace {}; fix the script and run orvik ws setup {}", Text(ws.name()),
                      ws.id());
}

errs::Error ReportSession(Invocation& inv, const Conn& conn, const v1::Workspace& ws,
                          const google::protobuf::Message& created, const std::string& session_id,
                          std::string failure) {
  Printer p = PrinterFor(inv);
  if (!p.JSON) {
    // The path comes out before the session is looked at, so a failed start still tells where the
    // workspace is.
    if (errs::Error err = p.Line(Text(ws.path()))) return err;
  }
  if (session_id.empty() && failure.empty()) failure = "orvikd started none";
  if (!failure.empty()) {
    if (p.JSON) {
      // The workspace exists although no session does, so its response is printed without a
      // session member.
      if (errs::Error err = p.Message(created)) return err;
    }
    std::string ref = ws.name();
    // The suggested command uses project/name. If the project cannot be looked up, the bare name
    // has to do, and the lookup error is dropped.
    if (auto project = ResolveProject(inv.ctx, conn, ws.project_id()); project.ok()) {
      ref = project->name() + "/" + ws.name();
    }
    return errs::Errorf("workspace {} created, but starting the session failed: {}; start one with orvik run --ws {}",
                        Text(ws.name()), failure, Text(ref));
  }
  if (!p.JSON) return p.Line("session " + Text(session_id));
  // created does not hold the full session, so JSON output needs this extra request.
  CallContext c(inv.ctx);
  v1::GetSessionRequest req;
  req.set_id(session_id);
  v1::GetSessionResponse resp;
  h2rpc::Status status = v1::SessionServiceClient::NewStub(conn)->GetSession(c.get(), req, &resp);
  if (!status.ok()) return rpc::StatusError(status);
  auto value = Combined(created, "session", resp.session());
  if (!value.ok()) return errs::Errorf("encode json: {}", value.error());
  return p.Value(*value);
}

}  // namespace corvane::cli
