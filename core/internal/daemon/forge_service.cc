/*
 * Answers the host, token and sign-in calls of ForgeService. Each gRPC override gives Handle a
 * lambda over its request and response, and the lambda runs the matching Handle method, which asks
 * s_.forge_hosts or s_.sign_ins and fills the response. Those two are used without a null test, so
 * Server must have them set before a call arrives. A sign-in takes two calls, StartSignIn for a
 * host and then FinishSignIn with a sign-in id.
 */
#include "core/internal/daemon/forge_service.h"

#include "core/internal/daemon/sign_ins.h"
#include "core/internal/forgehosts/hosts.h"

namespace corvane::daemon {
namespace {

constexpr char kListForgeHosts[] = "/corvane.v1.ForgeService/ListForgeHosts";
constexpr char kSetForgeHost[] = "/corvane.v1.ForgeService/SetForgeHost";
constexpr char kRemoveForgeHost[] = "/corvane.v1.ForgeService/RemoveForgeHost";
constexpr char kSetForgeTokens[] = "/corvane.v1.ForgeService/SetForgeTokens";
constexpr char kStartSignIn[] = "/corvane.v1.ForgeService/StartSignIn";
constexpr char kFinishSignIn[] = "/corvane.v1.ForgeService/FinishSignIn";

}  // namespace

grpc::ServerUnaryReactor* ForgeService::ListForgeHosts(grpc::CallbackServerContext* g,
                                                       const v1::ListForgeHostsRequest*,
                                                       v1::ListForgeHostsResponse* resp) {
  // Listing needs nothing from the call, so its context is not passed on and cancellation does not
  // reach List.
  return Handle(s_, g, kListForgeHosts, [this, resp](const Call&) { return HandleListForgeHosts(resp); });
}

grpc::ServerUnaryReactor* ForgeService::SetForgeHost(grpc::CallbackServerContext* g,
                                                     const v1::SetForgeHostRequest* req,
                                                     v1::SetForgeHostResponse* resp) {
  return Handle(s_, g, kSetForgeHost, [this, req, resp](const Call& c) { return HandleSetForgeHost(c, *req, resp); });
}

grpc::ServerUnaryReactor* ForgeService::RemoveForgeHost(grpc::CallbackServerContext* g,
                                                        const v1::RemoveForgeHostRequest* req,
                                                        v1::RemoveForgeHostResponse*) {
  return Handle(s_, g, kRemoveForgeHost, [this, req](const Call& c) { return HandleRemoveForgeHost(c, *req); });
}

grpc::ServerUnaryReactor* ForgeService::SetForgeTokens(grpc::CallbackServerContext* g,
                                                       const v1::SetForgeTokensRequest* req,
                                                       v1::SetForgeTokensResponse*) {
  // No context goes to SetTokens either, so a client going away does not interrupt it.
  return Handle(s_, g, kSetForgeTokens, [this, req](const Call&) { return HandleSetForgeTokens(*req); });
}

grpc::ServerUnaryReactor* ForgeService::StartSignIn(grpc::CallbackServerContext* g, const v1::StartSignInRequest* req,
                                                    v1::StartSignInResponse* resp) {
  return Handle(s_, g, kStartSignIn, [this, req, resp](const Call& c) { return HandleStartSignIn(c, *req, resp); });
}

grpc::ServerUnaryReactor* ForgeService::FinishSignIn(grpc::CallbackServerContext* g,
                                                     const v1::FinishSignInRequest* req,
                                                     v1::FinishSignInResponse* resp) {
  // req and resp are captured as pointers, which works because gRPC keeps both messages until the
  // call is finished.
  return Handle(s_, g, kFinishSignIn, [this, req, resp](const Call& c) { return HandleFinishSignIn(c, *req, resp); });
}

errs::Error ForgeService::HandleListForgeHosts(v1::ListForgeHostsResponse* resp) {
  // Each host is moved out, so List has to return a list made for this caller and not its own
  // records.
  for (v1::ForgeHost& h : s_.forge_hosts->List()) *resp->add_hosts() = std::move(h);
  return {};
}

errs::Error ForgeService::HandleSetForgeHost(const Call& c, const v1::SetForgeHostRequest& req,
                                       v1::SetForgeHostResponse* resp) {
  auto host = s_.forge_hosts->Set(c.ctx, req);
  // On an error the response stays as it came, and the error becomes the whole answer.
  if (!host.ok()) return host.error();
  *resp->mutable_host() = std::move(*host);
  return {};
}

errs::Error ForgeService::HandleRemoveForgeHost(const Call& c, const v1::RemoveForgeHostRequest& req) {
  return s_.forge_hosts->Remove(c.ctx, req.host());
}

errs::Error ForgeService::HandleSetForgeTokens(const v1::SetForgeTokensRequest& req) {
  // The request is const, so its tokens are copied. An empty token list is passed on too, leaving
  // its meaning to SetTokens.
  return s_.forge_hosts->SetTokens(req.host(), {req.tokens().begin(), req.tokens().end()});
}

errs::Error ForgeService::HandleStartSignIn(const Call& c, const v1::StartSignInRequest& req,
                                      v1::StartSignInResponse* resp) {
  auto started = s_.sign_ins->Start(c.ctx, req.host());
  if (!started.ok()) return started.error();
  *resp = std::move(*started);
  return {};
}

errs::Error ForgeService::HandleFinishSignIn(const Call& c, const v1::FinishSignInRequest& req,
                                       v1::FinishSignInResponse* resp) {
  // Only the sign-in id is passed here, not the host that Start was given.
  auto finished = s_.sign_ins->Finish(c.ctx, req.sign_in_id());
  if (!finished.ok()) return finished.error();
  *resp = std::move(*finished);
  return {};
}

}  // namespace corvane::daemon
