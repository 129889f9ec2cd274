// attach <session>: this terminal attached to a running session until it
// ends or Ctrl+Space detaches. The one session command that never starts
// the daemon: with a full id it works while orvikd is not running.
#include <grpcpp/grpcpp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/attach_terminal.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/ids/ids.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/attach/terminal.h"
#include "core/internal/strfmt/quote.h"
#include "corvane/v1/session.grpc.pb.h"

namespace corvane::cli {

namespace {

// The longest the daemon may take to name the session, or to take a report.
constexpr std::chrono::seconds kLookupTimeout{2};
constexpr char kClientName[] = "orvik attach";

struct SessionTarget {
  std::string socket;
  std::string id;
  Conn conn;                         // null when the daemon was not reachable
  std::optional<v1::Session> session;  // absent with the connection
};

// The session a reference names: an id, or a unique prefix of at least 4
// characters of one, among every session the daemon knows, ended ones too.
errs::Result<v1::Session> LookupSession(const ctx::Context& c, const Conn& conn, const std::string& ref) {
  auto resolved = ResolveSession(c, conn, ref);
  if (!resolved.ok()) return resolved.error();
  CallContext call(c);
  v1::GetSessionRequest req;
  req.set_id(resolved->id());
  v1::GetSessionResponse resp;
  grpc::Status status = v1::SessionService::NewStub(conn)->GetSession(call.get(), req, &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "get session");
  return resp.session();
}

// Whether a failed lookup failed for lack of time.
bool TimedOut(const ctx::Context& limited, const errs::Error& err) {
  if (errs::Is(limited.Err(), ctx::ErrDeadlineExceeded) || errs::Is(err, ctx::ErrDeadlineExceeded)) return true;
  grpc::StatusCode code = rpc::Code(err);
  return code == grpc::StatusCode::CANCELLED || code == grpc::StatusCode::DEADLINE_EXCEEDED;
}

// Without the daemon only a full id can be attached: its socket is named
// after it.
errs::Result<SessionTarget> Fallback(const std::string& ref, const paths::Paths& p, std::string_view cause) {
  if (!ids::Valid(ref)) return errs::Errorf("{}; attach with the full session id", cause);
  return SessionTarget{.socket = p.SessionIO(ref), .id = ref, .conn = nullptr, .session = std::nullopt};
}

errs::Result<SessionTarget> FindSession(const ctx::Context& c, const std::string& ref, const paths::Paths& p) {
  auto [limited, cancel] = ctx::WithTimeout(c, kLookupTimeout);
  auto conn = Dial(limited, buildinfo::kVersion, p);
  if (!conn.ok()) {
    cancel();
    return Fallback(ref, p, "orvikd is not running");
  }
  auto s = LookupSession(limited, *conn, ref);
  if (!s.ok()) {
    bool slow = !c.Done() && TimedOut(limited, s.error());
    cancel();
    if (slow) return Fallback(ref, p, "orvikd does not answer");
    return s.error();
  }
  cancel();
  return SessionTarget{.socket = IOSocket(*s, p), .id = s->id(), .conn = *conn, .session = *s};
}

// Refuses a session whose socket is gone because it ended.
errs::Error CheckAttachable(const SessionTarget& t) {
  struct stat st;
  if (lstat(t.socket.c_str(), &st) == 0 || errno != ENOENT || !t.session) return {};
  const v1::Session& s = *t.session;
  if (s.status() == v1::SESSION_STATUS_LOST && s.end_reason() == v1::SESSION_END_REASON_RESTART) {
    return errs::Errorf("session {} ended when the computer or your login session restarted; run `orvik session "
                        "restore {}`",
                        t.id, t.id);
  }
  if (s.has_ended_at()) {
    return errs::Errorf("session {} has ended; run `orvik session restore {}` to start it again", t.id, t.id);
  }
  return {};
}

// The client context of a report: 2 s, whatever happens to the command.
std::unique_ptr<grpc::ClientContext> ReportContext(std::chrono::system_clock::time_point deadline) {
  auto c = std::make_unique<grpc::ClientContext>();
  c->set_deadline(deadline);
  return c;
}

// The reports to the daemon while attached: AckSession, then SetViewed for
// a viewer, one after the other on gRPC's own threads. done is raised
// once both have ended, however.
struct Report {
  std::unique_ptr<v1::SessionService::Stub> stub;
  bool viewer = false;
  std::unique_ptr<grpc::ClientContext> ack_call, view_call;
  v1::AckSessionRequest ack;
  v1::AckSessionResponse ack_resp;
  v1::SetViewedRequest view;
  v1::SetViewedResponse view_resp;
  std::promise<void> done;

  static void Start(const std::shared_ptr<Report>& r) {
    auto deadline = std::chrono::system_clock::now() + kLookupTimeout;
    r->ack_call = ReportContext(deadline);
    r->view_call = ReportContext(deadline);
    r->stub->async()->AckSession(r->ack_call.get(), &r->ack, &r->ack_resp, [r](const grpc::Status&) {
      if (!r->viewer) {
        r->done.set_value();
        return;
      }
      r->stub->async()->SetViewed(r->view_call.get(), &r->view, &r->view_resp,
                                  [r](const grpc::Status&) { r->done.set_value(); });
    });
  }
};

errs::Error Attach(Invocation& inv, const std::string& ref) {
  auto p = paths::Default();
  if (!p.ok()) return p.error();
  auto target = FindSession(inv.ctx, ref, *p);
  if (!target.ok()) return target.error();
  if (errs::Error err = CheckAttachable(*target)) return err;
  if (!target->conn) return AttachTerminal(inv, target->socket, nullptr, *p);

  const char* client = getenv("ORVIK_CLIENT");
  const bool viewer = (client == nullptr || std::string_view(client) != "app") &&
                      session::attach::IsTerminal(STDIN_FILENO);
  auto report = std::make_shared<Report>();
  report->stub = v1::SessionService::NewStub(target->conn);
  report->viewer = viewer;
  report->ack.set_id(target->id);
  report->view.set_session_id(target->id);
  report->view.set_client_name(kClientName);
  auto reported = report->done.get_future();
  bool started = false;
  errs::Error err = AttachTerminal(
      inv, target->socket,
      [&] {
        started = true;
        Report::Start(report);
      },
      *p);
  if (started) {
    reported.wait();
    if (viewer) {
      auto call = ReportContext(std::chrono::system_clock::now() + kLookupTimeout);
      v1::SetViewedRequest req;
      req.set_client_name(kClientName);
      v1::SetViewedResponse resp;
      (void)report->stub->SetViewed(call.get(), req, &resp);
    }
  }
  return err;
}

}  // namespace

void AddAttachCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "attach", "Attach this terminal to a session",
                           "Attach this terminal to a session. Ctrl+Space detaches and leaves the session running. "
                           "The session is an id or a unique id prefix; while orvikd is not running only a full id "
                           "works.");
  auto ref = std::make_shared<std::string>();
  cmd->add_option("session", *ref, "session id or unique id prefix")->required();
  tree.SetAction(cmd, [ref](Invocation& inv) { return Attach(inv, *ref); });
}

}  // namespace corvane::cli
