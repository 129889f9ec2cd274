// attach <session>: this terminal attached to a running session until it
// ends or Ctrl+Space detaches. The one session command that never starts
// the daemon: with a full id it works while orvikd is not running.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
#include "corvane/v1/session.client.h"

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
  h2rpc::Status status = v1::SessionServiceClient::NewStub(conn)->GetSession(call.get(), req, &resp);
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

// The options of a report: 2 s, whatever happens to the command.
h2rpc::CallOptions ReportOptions() { return {ctx::Background(), std::chrono::steady_clock::now() + kLookupTimeout}; }

// The reports to the daemon while attached: AckSession, then SetViewed for
// a viewer, once the terminal is attached. Their answers change nothing.
struct Report {
  std::unique_ptr<v1::SessionServiceClient> stub;
  bool viewer = false;
  v1::AckSessionRequest ack;
  v1::SetViewedRequest view;

  void Send() {
    h2rpc::CallOptions options = ReportOptions();
    v1::AckSessionResponse ack_resp;
    (void)stub->AckSession(&options, ack, &ack_resp);
    if (!viewer) return;
    v1::SetViewedResponse view_resp;
    (void)stub->SetViewed(&options, view, &view_resp);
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
  Report report;
  report.stub = v1::SessionServiceClient::NewStub(target->conn);
  report.viewer = viewer;
  report.ack.set_id(target->id);
  report.view.set_session_id(target->id);
  report.view.set_client_name(kClientName);
  bool started = false;
  errs::Error err = AttachTerminal(
      inv, target->socket,
      [&] {
        started = true;
        report.Send();
      },
      *p);
  if (started && viewer) {
    h2rpc::CallOptions options = ReportOptions();
    v1::SetViewedRequest req;
    req.set_client_name(kClientName);
    v1::SetViewedResponse resp;
    (void)report.stub->SetViewed(&options, req, &resp);
  }
  return err;
}

}  // namespace

void AddAttachCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "attach", "Attach this terminal to a session",
                           "Attach this terminal to a session. Ctrl+Space detaches and leaves the session running. "
                           "The session is an id or a unique id prefix; while orvikd is not running only a full id "
                           "works.");
  if (!tree.Builds(cmd)) return;
  auto ref = std::make_shared<std::string>();
  cmd->add_option("session", *ref, "session id or unique id prefix")->required();
  tree.SetAction(cmd, [ref](Invocation& inv) { return Attach(inv, *ref); });
}

}  // namespace corvane::cli
