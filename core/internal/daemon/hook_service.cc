/*
 * Carries one agent hook event from a gRPC call to the server's agent hooks. Ingest hands the call
 * to Handle with a callback into HandleIngest, which stamps the arrival time, builds the event and
 * returns Apply's error unchanged, so the caller learns of a failure.
 */
#include "core/internal/daemon/hook_service.h"

#include "core/internal/rpc/timestamp.h"
#include "core/internal/session/supervisor/agent_hooks.h"
#include "corvane/v1/hook.pb.h"

namespace corvane::daemon {

namespace {

constexpr char kIngest[] = "/corvane.v1.HookService/Ingest";

}  // namespace

hooks::Event IngestEvent(const v1::IngestRequest& req, clock::Time arrival) {
  hooks::Event ev;
  ev.Session = req.session_id();
  ev.Agent = req.agent();
  ev.Event = req.event();
  ev.Detail = req.detail();
  ev.AgentSessionID = req.agent_session_id();
  ev.AgentPID = req.agent_pid();
  ev.Message = req.message();
  ev.TranscriptPath = req.transcript_path();
  ev.AgentTranscriptPath = req.agent_transcript_path();
  // has_time tells an unset time from a zero one: a request that carries the epoch keeps it.
  ev.Time = req.has_time() ? rpc::FromTimestamp(req.time()) : arrival;
  return ev;
}

grpc::ServerUnaryReactor* HookService::Ingest(grpc::CallbackServerContext* g, const v1::IngestRequest* req,
                                              v1::IngestResponse*) {
  return Handle(s_, g, kIngest, [this, req](const Call& c) { return HandleIngest(c, *req); });
}

errs::Error HookService::HandleIngest(const Call& c, const v1::IngestRequest& req) {
  return s_.agent_hooks->Apply(c.ctx, IngestEvent(req, clock::Now()));
}

}  // namespace corvane::daemon
