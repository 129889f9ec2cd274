// UsageService: UsageService of the daemon API: the usage report, the
// reading health of transcripts, the import of earlier sessions, and the
// model price table's state and update. A thin layer over the usage
// accounting, the ingester and the price keeper, which serialise their
// own work. Every method is unary.
#ifndef CORVANE_DAEMON_USAGE_SERVICE_H_
#define CORVANE_DAEMON_USAGE_SERVICE_H_

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "corvane/v1/usage.base.h"

namespace corvane::daemon {

class UsageService : public v1::UnimplementedUsageServiceServer {
 public:
  explicit UsageService(Server& s) : s_(s) {}

  grpc::ServerUnaryReactor* GetUsage(grpc::CallbackServerContext* g, const v1::GetUsageRequest* req,
                                     v1::GetUsageResponse* resp) override;
  grpc::ServerUnaryReactor* GetUsageHealth(grpc::CallbackServerContext* g, const v1::GetUsageHealthRequest* req,
                                           v1::GetUsageHealthResponse* resp) override;
  grpc::ServerUnaryReactor* ImportUsage(grpc::CallbackServerContext* g, const v1::ImportUsageRequest* req,
                                        v1::ImportUsageResponse* resp) override;
  grpc::ServerUnaryReactor* GetPrices(grpc::CallbackServerContext* g, const v1::GetPricesRequest* req,
                                      v1::GetPricesResponse* resp) override;
  grpc::ServerUnaryReactor* UpdatePrices(grpc::CallbackServerContext* g, const v1::UpdatePricesRequest* req,
                                         v1::UpdatePricesResponse* resp) override;

  // The handlers, apart from gRPC.
  errs::Error HandleGetUsage(const Call& c, const v1::GetUsageRequest& req, v1::GetUsageResponse* resp);
  errs::Error HandleGetUsageHealth(const Call& c, v1::GetUsageHealthResponse* resp);
  errs::Error HandleImportUsage(const Call& c, v1::ImportUsageResponse* resp);
  errs::Error HandleGetPrices(v1::GetPricesResponse* resp);
  errs::Error HandleUpdatePrices(const Call& c, v1::UpdatePricesResponse* resp);

 private:
  Server& s_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_USAGE_SERVICE_H_
