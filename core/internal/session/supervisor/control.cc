// The control calls the supervisor makes to session hosts.
#include <grpcpp/grpcpp.h>

#include <algorithm>

#include "core/internal/paths/join.h"
#include "core/internal/rpc/client.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/state.h"
#include "corvane/session/v1/control.grpc.pb.h"

namespace corvane::session::supervisor {

namespace {

using Stub = session::v1::SessionControlService::Stub;

// The earlier of ctx's deadline and limit from now.
void SetDeadline(grpc::ClientContext& call, const ctx::Context& ctx, clock::Duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  // The limits are compared on the steady clock, but the call is given a system_clock deadline, so
  // the time left is carried over rather than the time point. With a limit of 5 s and a ctx
  // deadline 2 s away, the call gets 2 s from now.
  auto left = deadline - std::chrono::steady_clock::now();
  call.set_deadline(std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
}

template <typename Req, typename Resp, typename Method>
errs::Error Call(const std::string& ctl, const ctx::Context& ctx, clock::Duration limit, Method method,
                 const Req& req, Resp* resp) {
  // A context that is already done fails before any connection is made. After this, ctx acts on
  // the call only through its deadline.
  if (errs::Error err = ctx.Err()) return err;
  auto stub = session::v1::SessionControlService::NewStub(rpc::ConnectSocket(ctl));
  grpc::ClientContext call;
  SetDeadline(call, ctx, limit);
  // method is a pointer to a Stub member, such as &Stub::Signal, so one template serves all the
  // calls below.
  return rpc::StatusError(((*stub).*method)(&call, req, resp));
}

}  // namespace

// A host is found by name alone: id "abc" means the socket "abc.ctl" in the run folder.
std::string State::CtlPath(const std::string& id) const { return paths::Join({c.Paths.Run, id + ".ctl"}); }

errs::Result<session::v1::InfoResponse> State::Info(const ctx::Context& ctx, const std::string& id,
                                                         clock::Duration limit) {
  session::v1::InfoResponse resp;
  if (errs::Error err = Call(CtlPath(id), ctx, limit, &Stub::Info, session::v1::InfoRequest(), &resp)) return err;
  return resp;
}

errs::Error State::Signal(const ctx::Context& ctx, const std::string& id, int signo) {
  session::v1::SignalRequest req;
  req.set_signal(signo);
  session::v1::SignalResponse resp;
  return Call(CtlPath(id), ctx, kCallTimeout, &Stub::Signal, req, &resp);
}

errs::Error State::Release(const ctx::Context& ctx, const std::string& id) {
  session::v1::ReleaseResponse resp;
  return Call(CtlPath(id), ctx, kCallTimeout, &Stub::Release, session::v1::ReleaseRequest(), &resp);
}

errs::Error State::HostInput(const ctx::Context& ctx, const std::string& id, std::string_view data) {
  session::v1::SendInputRequest req;
  req.set_data(std::string(data));
  session::v1::SendInputResponse resp;
  errs::Error err = Call(CtlPath(id), ctx, kCallTimeout, &Stub::SendInput, req, &resp);
  // Typed input may hold a password, so the request's copy is wiped whether or not the call
  // succeeded. The caller's data is not touched; Put wipes its own.
  Wipe(*req.mutable_data());
  return err;
}

}  // namespace corvane::session::supervisor
