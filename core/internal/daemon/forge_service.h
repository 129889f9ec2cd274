// ForgeService: the forge hosts, sign-ins and pull requests of the daemon
// API.
#ifndef CORVANE_DAEMON_FORGE_SERVICE_H_
#define CORVANE_DAEMON_FORGE_SERVICE_H_

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "corvane/v1/forge.base.h"

namespace corvane::daemon {

// Each operation has two methods: the override that gRPC calls, and a Handle method that does the
// work and returns an errs::Error. The first runs the second through Handle, so the work can also
// be called without a gRPC context. The only member is a reference to Server, so calls share
// whatever state that holds and none of this class.
class ForgeService : public v1::UnimplementedForgeServiceServer {
 public:
  // s is kept by reference and must outlive the service and the calls still running.
  explicit ForgeService(Server& s) : s_(s) {}

  // The override ignores req, since the list takes no filter.
  grpc::ServerUnaryReactor* ListForgeHosts(grpc::CallbackServerContext* g, const v1::ListForgeHostsRequest* req,
                                           v1::ListForgeHostsResponse* resp) override;
  grpc::ServerUnaryReactor* SetForgeHost(grpc::CallbackServerContext* g, const v1::SetForgeHostRequest* req,
                                         v1::SetForgeHostResponse* resp) override;
  // Nothing is written to resp: success is the empty message. The same goes for SetForgeTokens and
  // RefreshChangeRequests.
  grpc::ServerUnaryReactor* RemoveForgeHost(grpc::CallbackServerContext* g, const v1::RemoveForgeHostRequest* req,
                                            v1::RemoveForgeHostResponse* resp) override;
  grpc::ServerUnaryReactor* SetForgeTokens(grpc::CallbackServerContext* g, const v1::SetForgeTokensRequest* req,
                                           v1::SetForgeTokensResponse* resp) override;
  grpc::ServerUnaryReactor* StartSignIn(grpc::CallbackServerContext* g, const v1::StartSignInRequest* req,
                                        v1::StartSignInResponse* resp) override;
  grpc::ServerUnaryReactor* FinishSignIn(grpc::CallbackServerContext* g, const v1::FinishSignInRequest* req,
                                         v1::FinishSignInResponse* resp) override;
  grpc::ServerUnaryReactor* RefreshChangeRequests(grpc::CallbackServerContext* g,
                                                  const v1::RefreshChangeRequestsRequest* req,
                                                  v1::RefreshChangeRequestsResponse* resp) override;
  // resp is filled only once every step has succeeded, so an error comes with no partial list.
  grpc::ServerUnaryReactor* ListCleanupCandidates(grpc::CallbackServerContext* g,
                                                  const v1::ListCleanupCandidatesRequest* req,
                                                  v1::ListCleanupCandidatesResponse* resp) override;
  grpc::ServerUnaryReactor* ListPullRequests(grpc::CallbackServerContext* g, const v1::ListPullRequestsRequest* req,
                                             v1::ListPullRequestsResponse* resp) override;

  // The handlers, apart from gRPC.
  errs::Error HandleListForgeHosts(v1::ListForgeHostsResponse* resp);
  // Passes the whole request to the host list and answers with the host that Set gives back.
  errs::Error HandleSetForgeHost(const Call& c, const v1::SetForgeHostRequest& req, v1::SetForgeHostResponse* resp);
  errs::Error HandleRemoveForgeHost(const Call& c, const v1::RemoveForgeHostRequest& req);
  // Takes no Call, as it uses neither the context nor the connection.
  errs::Error HandleSetForgeTokens(const v1::SetForgeTokensRequest& req);
  // Moves the result of Start over the whole of resp, replacing anything set there before.
  errs::Error HandleStartSignIn(const Call& c, const v1::StartSignInRequest& req, v1::StartSignInResponse* resp);
  // Finds the sign-in by the request's id, so a StartSignIn has to come first.
  errs::Error HandleFinishSignIn(const Call& c, const v1::FinishSignInRequest& req, v1::FinishSignInResponse* resp);
  // Checks the ids in the store, then polls their repositories at once
  // (forge_pull_requests.cc).
  errs::Error HandleRefreshChangeRequests(const Call& c, const v1::RefreshChangeRequestsRequest& req);
  // Refreshes first when asked (a FAILED_PRECONDITION refresh is ignored).
  errs::Error HandleListCleanupCandidates(const Call& c, const v1::ListCleanupCandidatesRequest& req,
                                    v1::ListCleanupCandidatesResponse* resp);
  // The project's open pull requests (pull_requests.h).
  errs::Error HandleListPullRequests(const Call& c, const v1::ListPullRequestsRequest& req,
                               v1::ListPullRequestsResponse* resp);

 private:
  Server& s_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_FORGE_SERVICE_H_
