/*
 * Answers the session calls of the daemon's gRPC API by handing each to a component reached
 * through the Server, mostly the supervisor, and moving the result into the response. An override
 * wraps its work in a lambda and gives it to Handle with the method's path; the errs::Error the
 * lambda returns is the outcome of the call. Longer work sits in the Handle... member functions,
 * which need no gRPC call object, while shorter work stays in the lambda. The supervisor, input
 * and attachments pointers are used without a check, so they must be set before calls arrive;
 * memory_trim and notifications may be null.
 */
#include "core/internal/daemon/session_service.h"

#include <cstdint>

#include "core/internal/daemon/memory_trim.h"
#include "core/internal/daemon/wire.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/session/supervisor/attachments.h"
#include "core/internal/session/supervisor/input.h"
#include "corvane/v1/session.pb.h"

namespace corvane::daemon {

namespace {

// Method paths in the /package.Service/Method form that ToStatus also takes. Nothing ties them to
// the proto file, so a method renamed there has to be renamed here by hand.
constexpr char kCreateSession[] = "/corvane.v1.SessionService/CreateSession";
constexpr char kGetSession[] = "/corvane.v1.SessionService/GetSession";
constexpr char kListSessions[] = "/corvane.v1.SessionService/ListSessions";
constexpr char kKillSession[] = "/corvane.v1.SessionService/KillSession";
constexpr char kCloseSession[] = "/corvane.v1.SessionService/CloseSession";
constexpr char kAckSession[] = "/corvane.v1.SessionService/AckSession";
constexpr char kSendInput[] = "/corvane.v1.SessionService/SendInput";
constexpr char kSetViewed[] = "/corvane.v1.SessionService/SetViewed";
constexpr char kPutAttachment[] = "/corvane.v1.SessionService/PutAttachment";
constexpr char kStageAttachment[] = "/corvane.v1.SessionService/StageAttachment";
constexpr char kPaste[] = "/corvane.v1.SessionService/Paste";
constexpr char kRestoreSession[] = "/corvane.v1.SessionService/RestoreSession";


// Copies the request field by field into the supervisor's own type and checks nothing itself:
// HandleCreateSession must have accepted the size first.
session::supervisor::CreateRequest ToCreateRequest(const v1::CreateSessionRequest& req) {
  session::supervisor::CreateRequest out;
  out.WorkspaceID = req.workspace_id();
  out.Role = RoleName(req.role());
  out.AgentKind = req.agent_kind();
  out.Command.assign(req.command().begin(), req.command().end());
  out.Env.insert(req.env().begin(), req.env().end());
  // The narrowing to 16 bits loses nothing only because larger sizes were refused earlier. Without
  // that check 65616 columns would silently become 80.
  out.Cols = static_cast<uint16_t>(req.cols());
  out.Rows = static_cast<uint16_t>(req.rows());
  out.Prompt = req.prompt();
  out.StartOnAttach = req.start_on_attach();
  out.CWDFrom = req.cwd_from_session();
  // Order is kept. A field the client left out becomes an empty string, so an attachment with only
  // a path arrives as an empty StagedID plus that path, and one with neither arrives with both
  // empty.
  for (const v1::PromptAttachment& a : req.attachments()) {
    out.Attachments.push_back({.StagedID = a.has_staged_id() ? a.staged_id() : "",
                               .Path = a.has_path() ? a.path() : ""});
  }
  return out;
}

}  // namespace

errs::Error SessionService::HandleCreateSession(const ctx::Context& ctx, const v1::CreateSessionRequest& req,
                                          v1::CreateSessionResponse* resp) {
  // Compared as the 32-bit values the client sent, before ToCreateRequest narrows them. The limit
  // itself is allowed: 1000x24 passes, 1001x24 is refused.
  constexpr uint32_t kMax = session::stream::MaxDimension;
  if (req.cols() > kMax || req.rows() > kMax) {
    return rpc::Error(grpc::StatusCode::INVALID_ARGUMENT,
                      fmt::format("invalid size {}x{}: at most {}x{}", req.cols(), req.rows(), kMax, kMax));
  }
  // Null tells the layout that the client named no placement, which differs from an empty one. The
  // pointer refers into req, so it holds for both check and place below.
  const v1::LayoutPlacement* placement = req.has_placement() ? &req.placement() : nullptr;
  // The check runs even with a null placement, since it is also what reports an unknown workspace
  // when a layout store is there.
  if (placement_.check) {
    if (errs::Error err = placement_.check(ctx, req.workspace_id(), placement)) return err;
  } else if (auto ws = s_.store->Workspaces().Workspace(ctx, req.workspace_id()); !ws.ok()) {
    // The layout read reports an unknown workspace first; without a layout
    // store the row is read for it.
    return ws.error();
  }
  auto created = s_.supervisor->Create(ctx, ToCreateRequest(req));
  if (!created.ok()) return created.error();
  // The session exists by now, so a client that goes away at this moment must not keep it out of
  // the layout; hence the context without cancellation. This has to come before the move below,
  // which may leave created without its ids.
  if (placement_.place) placement_.place(ctx::WithoutCancel(ctx), created->workspace_id(), created->id(), placement);
  *resp->mutable_session() = std::move(*created);
  return {};
}

errs::Error SessionService::HandleGetSession(const ctx::Context& ctx, const v1::GetSessionRequest& req,
                                       v1::GetSessionResponse* resp) {
  auto session = s_.supervisor->Get(ctx, req.id());
  if (!session.ok()) return session.error();
  // Looked up only on request; otherwise the response's foreground field stays unset. A failed
  // lookup fails the whole call, even though the session itself was read.
  if (req.include_foreground()) {
    auto fg = s_.supervisor->ForegroundOf(ctx, req.id());
    if (!fg.ok()) return fg.error();
    v1::SessionForeground* out = resp->mutable_foreground();
    out->set_known(fg->Known);
    out->set_busy(fg->Busy);
    out->set_program(fg->Program);
  }
  *resp->mutable_session() = std::move(*session);
  return {};
}

errs::Error SessionService::HandleListSessions(const ctx::Context& ctx, const v1::ListSessionsRequest& req,
                                         v1::ListSessionsResponse* resp) {
  auto sessions = s_.supervisor->List(ctx, req.workspace_id(), req.include_ended());
  if (!sessions.ok()) return sessions.error();
  // Each row is moved, not copied. The response has to be filled before the test below, which
  // counts its rows to decide whether a trim is worth asking for.
  for (v1::Session& s : *sessions) *resp->add_sessions() = std::move(s);
  // What the answer took is let go of once it is sent.
  if (s_.memory_trim != nullptr && resp->sessions_size() >= kTrimAfterRows) s_.memory_trim->Soon();
  return {};
}

// Takes the whole Call rather than its context alone, because the viewed state is set per
// connection.
errs::Error SessionService::HandleSetViewed(const Call& c, const v1::SetViewedRequest& req) {
  const std::string& id = req.session_id();
  // Both lambdas capture c, id or this by reference or pointer, so they hold only while this call
  // runs and must not be kept by Set. Without a notifications component the second yields an empty
  // string.
  return s_.viewed.Set(
      c.ctx, c.conn, id, [&] { return s_.supervisor->SetViewed(c.ctx, id); },
      [&] { return s_.notifications != nullptr ? s_.notifications->Viewed() : std::string(); });
}

errs::Error SessionService::HandleRestoreSession(const ctx::Context& ctx, const v1::RestoreSessionRequest& req,
                                           v1::RestoreSessionResponse* resp) {
  // With all set, the request's id is ignored. Having nothing to restore is no error here: an
  // empty list gives success with no sessions in the response.
  if (req.all()) {
    auto restored = s_.supervisor->RestoreAll(ctx);
    if (!restored.ok()) return restored.error();
    for (v1::Session& s : *restored) *resp->add_sessions() = std::move(s);
    return {};
  }
  // On success the response holds exactly one session, in the same repeated field that the branch
  // above fills.
  auto restored = s_.supervisor->Restore(ctx, req.id());
  if (!restored.ok()) return restored.error();
  *resp->add_sessions() = std::move(*restored);
  return {};
}

grpc::ServerUnaryReactor* SessionService::CreateSession(grpc::CallbackServerContext* g,
                                                        const v1::CreateSessionRequest* req,
                                                        v1::CreateSessionResponse* resp) {
  // The lambda holds bare req and resp pointers, which gRPC keeps valid until the call's reactor
  // finishes, and this, so the service must outlive its running calls. The overrides below rely on
  // the same.
  return Handle(s_, g, kCreateSession, [this, req, resp](const Call& c) {
    return HandleCreateSession(c.ctx, *req, resp);
  });
}

grpc::ServerUnaryReactor* SessionService::GetSession(grpc::CallbackServerContext* g, const v1::GetSessionRequest* req,
                                                     v1::GetSessionResponse* resp) {
  return Handle(s_, g, kGetSession, [this, req, resp](const Call& c) { return HandleGetSession(c.ctx, *req, resp); });
}

grpc::ServerUnaryReactor* SessionService::ListSessions(grpc::CallbackServerContext* g,
                                                       const v1::ListSessionsRequest* req,
                                                       v1::ListSessionsResponse* resp) {
  return Handle(s_, g, kListSessions, [this, req, resp](const Call& c) {
    return HandleListSessions(c.ctx, *req, resp);
  });
}

grpc::ServerUnaryReactor* SessionService::KillSession(grpc::CallbackServerContext* g,
                                                      const v1::KillSessionRequest* req,
                                                      v1::KillSessionResponse* resp) {
  // The return type is spelled out because the compiler cannot deduce one from "return {}". The
  // other lambdas with several returns need it too.
  return Handle(s_, g, kKillSession, [this, req, resp](const Call& c) -> errs::Error {
    auto s = s_.supervisor->Kill(c.ctx, req->id(), req->force(), req->close_after());
    if (!s.ok()) return s.error();
    *resp->mutable_session() = std::move(*s);
    // Asked for only when the kill succeeded and also closes the session, as CloseSession does; a
    // plain kill asks for no trim.
    if (req->close_after() && s_.memory_trim != nullptr) s_.memory_trim->Soon();
    return {};
  });
}

grpc::ServerUnaryReactor* SessionService::CloseSession(grpc::CallbackServerContext* g,
                                                       const v1::CloseSessionRequest* req, v1::CloseSessionResponse*) {
  return Handle(s_, g, kCloseSession, [this, req](const Call& c) -> errs::Error {
    // A failed close returns before the trim is asked for. The response carries nothing, so
    // success is the whole answer.
    if (errs::Error err = s_.supervisor->Close(c.ctx, req->id())) return err;
    if (s_.memory_trim != nullptr) s_.memory_trim->Soon();
    return {};
  });
}

grpc::ServerUnaryReactor* SessionService::AckSession(grpc::CallbackServerContext* g, const v1::AckSessionRequest* req,
                                                     v1::AckSessionResponse* resp) {
  return Handle(s_, g, kAckSession, [this, req, resp](const Call& c) -> errs::Error {
    auto s = s_.supervisor->AckSession(c.ctx, req->id());
    if (!s.ok()) return s.error();
    *resp->mutable_session() = std::move(*s);
    return {};
  });
}

grpc::ServerUnaryReactor* SessionService::SendInput(grpc::CallbackServerContext* g, const v1::SendInputRequest* req,
                                                    v1::SendInputResponse*) {
  return Handle(s_, g, kSendInput,
                [this, req](const Call& c) { return s_.input->SendInput(c.ctx, req->id(), req->data()); });
}

grpc::ServerUnaryReactor* SessionService::SetViewed(grpc::CallbackServerContext* g, const v1::SetViewedRequest* req,
                                                    v1::SetViewedResponse*) {
  return Handle(s_, g, kSetViewed, [this, req](const Call& c) { return HandleSetViewed(c, *req); });
}

grpc::ServerUnaryReactor* SessionService::PutAttachment(grpc::CallbackServerContext* g,
                                                        const v1::PutAttachmentRequest* req,
                                                        v1::PutAttachmentResponse* resp) {
  return Handle(s_, g, kPutAttachment, [this, req, resp](const Call& c) -> errs::Error {
    // Put works for a session that exists already, and the client gets back only the path.
    auto path = s_.attachments->Put(c.ctx, req->session_id(), req->name(), req->paste(), req->data());
    if (!path.ok()) return path.error();
    resp->set_path(*path);
    return {};
  });
}

grpc::ServerUnaryReactor* SessionService::StageAttachment(grpc::CallbackServerContext* g,
                                                          const v1::StageAttachmentRequest* req,
                                                          v1::StageAttachmentResponse* resp) {
  return Handle(s_, g, kStageAttachment, [this, req, resp](const Call& c) -> errs::Error {
    // Unlike Put, Stage takes no session. The id it returns is the kind a CreateSession request
    // can name as an attachment's staged_id, so a file can be handed over before its session
    // exists.
    auto staged = s_.attachments->Stage(c.ctx, req->name(), req->data());
    if (!staged.ok()) return staged.error();
    resp->set_id(staged->ID);
    resp->set_path(staged->Path);
    return {};
  });
}

grpc::ServerUnaryReactor* SessionService::Paste(grpc::CallbackServerContext* g, const v1::PasteRequest* req,
                                                v1::PasteResponse*) {
  // Goes to the same input component as SendInput but through its own entry point, which takes
  // text instead of raw data; any error is passed on unchanged.
  return Handle(s_, g, kPaste,
                [this, req](const Call& c) { return s_.input->Paste(c.ctx, req->session_id(), req->text()); });
}

grpc::ServerUnaryReactor* SessionService::RestoreSession(grpc::CallbackServerContext* g,
                                                         const v1::RestoreSessionRequest* req,
                                                         v1::RestoreSessionResponse* resp) {
  return Handle(s_, g, kRestoreSession,
                [this, req, resp](const Call& c) { return HandleRestoreSession(c.ctx, *req, resp); });
}

}  // namespace corvane::daemon
