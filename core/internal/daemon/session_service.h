// SessionService: SessionService of the daemon API, a thin front of the
// session supervisor. CreateSession alone does work of its own: it checks
// the terminal size and the pane placement before anything is created, and
// places the new session in the workspace's pane layout afterwards, so the
// session's session_changed event always comes before its
// pane_layout_changed. It keeps no state and takes no lock of its own.
#ifndef CORVANE_DAEMON_SESSION_SERVICE_H_
#define CORVANE_DAEMON_SESSION_SERVICE_H_

#include <functional>
#include <string>

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "corvane/v1/session.base.h"

namespace corvane::daemon {

// The pane layout store's part in creating a session. Either may be empty
// (no layout store): then nothing is checked or placed.
struct SessionPlacement {
  // Refuses a placement the workspace's layout cannot take; fails with the
  // layout's read error ("store: not found" for an unknown workspace).
  std::function<errs::Error(const ctx::Context& ctx, const std::string& workspace_id,
                            const v1::LayoutPlacement* placement)>
      check;
  // Puts the new session into the layout; never fails the call.
  std::function<void(const ctx::Context& ctx, const std::string& workspace_id, const std::string& session_id,
                     const v1::LayoutPlacement* placement)>
      place;
};

class SessionService : public v1::UnimplementedSessionServiceServer {
 public:
  explicit SessionService(Server& s, SessionPlacement placement = {}) : s_(s), placement_(std::move(placement)) {}

  grpc::ServerUnaryReactor* CreateSession(grpc::CallbackServerContext* g, const v1::CreateSessionRequest* req,
                                          v1::CreateSessionResponse* resp) override;
  grpc::ServerUnaryReactor* GetSession(grpc::CallbackServerContext* g, const v1::GetSessionRequest* req,
                                       v1::GetSessionResponse* resp) override;
  grpc::ServerUnaryReactor* ListSessions(grpc::CallbackServerContext* g, const v1::ListSessionsRequest* req,
                                         v1::ListSessionsResponse* resp) override;
  grpc::ServerUnaryReactor* KillSession(grpc::CallbackServerContext* g, const v1::KillSessionRequest* req,
                                        v1::KillSessionResponse* resp) override;
  grpc::ServerUnaryReactor* CloseSession(grpc::CallbackServerContext* g, const v1::CloseSessionRequest* req,
                                         v1::CloseSessionResponse* resp) override;
  grpc::ServerUnaryReactor* AckSession(grpc::CallbackServerContext* g, const v1::AckSessionRequest* req,
                                       v1::AckSessionResponse* resp) override;
  grpc::ServerUnaryReactor* SendInput(grpc::CallbackServerContext* g, const v1::SendInputRequest* req,
                                      v1::SendInputResponse* resp) override;
  grpc::ServerUnaryReactor* SetViewed(grpc::CallbackServerContext* g, const v1::SetViewedRequest* req,
                                      v1::SetViewedResponse* resp) override;
  grpc::ServerUnaryReactor* PutAttachment(grpc::CallbackServerContext* g, const v1::PutAttachmentRequest* req,
                                          v1::PutAttachmentResponse* resp) override;
  grpc::ServerUnaryReactor* StageAttachment(grpc::CallbackServerContext* g, const v1::StageAttachmentRequest* req,
                                            v1::StageAttachmentResponse* resp) override;
  grpc::ServerUnaryReactor* Paste(grpc::CallbackServerContext* g, const v1::PasteRequest* req,
                                  v1::PasteResponse* resp) override;
  grpc::ServerUnaryReactor* RestoreSession(grpc::CallbackServerContext* g, const v1::RestoreSessionRequest* req,
                                           v1::RestoreSessionResponse* resp) override;

  // The handlers, apart from gRPC.

  // Refuses a size above stream::MaxDimension with INVALID_ARGUMENT
  // "invalid size CxR: at most 1000x1000" (0 takes the default),
  // then a placement the layout cannot take, before anything is created;
  // places the created session.
  errs::Error HandleCreateSession(const ctx::Context& ctx, const v1::CreateSessionRequest& req,
                            v1::CreateSessionResponse* resp);
  errs::Error HandleGetSession(const ctx::Context& ctx, const v1::GetSessionRequest& req, v1::GetSessionResponse* resp);
  errs::Error HandleListSessions(const ctx::Context& ctx, const v1::ListSessionsRequest& req,
                           v1::ListSessionsResponse* resp);
  errs::Error HandleSetViewed(const Call& c, const v1::SetViewedRequest& req);
  // One session by id, or with all every session lost to a restart.
  errs::Error HandleRestoreSession(const ctx::Context& ctx, const v1::RestoreSessionRequest& req,
                             v1::RestoreSessionResponse* resp);

 private:
  Server& s_;
  SessionPlacement placement_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_SESSION_SERVICE_H_
