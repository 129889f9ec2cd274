/*
 * Answers the usage calls from the shared server state in s_. Each gRPC entry point wraps its
 * matching handler in a lambda and gives it to Handle together with the method's name. The
 * handlers do the work through the store, the ingester or the price keeper and report the outcome
 * as an errs::Error, where an empty one means success. They write to the response only after the
 * steps that can fail, so a failed call leaves it as it was.
 */
#include "core/internal/daemon/usage_service.h"

#include "core/internal/daemon/prices.h"
#include "core/internal/rpc/status.h"
#include "core/internal/usage/health.h"
#include "core/internal/usage/ingest.h"
#include "core/internal/usage/report.h"

namespace corvane::daemon {

namespace {

// Full gRPC method paths, "/package.Service/Method"; each must stay paired with its own entry
// point below.
constexpr char kGetUsage[] = "/corvane.v1.UsageService/GetUsage";
constexpr char kGetUsageHealth[] = "/corvane.v1.UsageService/GetUsageHealth";
constexpr char kImportUsage[] = "/corvane.v1.UsageService/ImportUsage";
constexpr char kGetPrices[] = "/corvane.v1.UsageService/GetPrices";
constexpr char kUpdatePrices[] = "/corvane.v1.UsageService/UpdatePrices";

}  // namespace

grpc::ServerUnaryReactor* UsageService::GetUsage(grpc::CallbackServerContext* g, const v1::GetUsageRequest* req,
                                                 v1::GetUsageResponse* resp) {
  // The lambda holds plain pointers: gRPC owns both messages and keeps them until the call is
  // finished.
  return Handle(s_, g, kGetUsage, [this, req, resp](const Call& c) { return HandleGetUsage(c, *req, resp); });
}

grpc::ServerUnaryReactor* UsageService::GetUsageHealth(grpc::CallbackServerContext* g,
                                                       const v1::GetUsageHealthRequest*,
                                                       v1::GetUsageHealthResponse* resp) {
  return Handle(s_, g, kGetUsageHealth, [this, resp](const Call& c) { return HandleGetUsageHealth(c, resp); });
}

grpc::ServerUnaryReactor* UsageService::ImportUsage(grpc::CallbackServerContext* g, const v1::ImportUsageRequest*,
                                                    v1::ImportUsageResponse* resp) {
  return Handle(s_, g, kImportUsage, [this, resp](const Call& c) { return HandleImportUsage(c, resp); });
}

grpc::ServerUnaryReactor* UsageService::GetPrices(grpc::CallbackServerContext* g, const v1::GetPricesRequest*,
                                                  v1::GetPricesResponse* resp) {
  return Handle(s_, g, kGetPrices, [this, resp](const Call&) { return HandleGetPrices(resp); });
}

grpc::ServerUnaryReactor* UsageService::UpdatePrices(grpc::CallbackServerContext* g, const v1::UpdatePricesRequest*,
                                                     v1::UpdatePricesResponse* resp) {
  return Handle(s_, g, kUpdatePrices, [this, resp](const Call& c) { return HandleUpdatePrices(c, resp); });
}

errs::Error UsageService::HandleGetUsage(const Call& c, const v1::GetUsageRequest& req, v1::GetUsageResponse* resp) {
  // Taken once, so that the table, its source and its update time come from the same snapshot and
  // not from separate reads around an update.
  Prices::Snapshot prices = s_.prices->Current();
  usage::ReportInput in;
  in.Store = s_.store;
  // Moves just the table out; Source and UpdatedAt are separate members and can still be read
  // afterwards.
  in.Prices = std::move(prices.Table);
  in.PriceSource = prices.Source;
  in.PricesUpdatedAt = prices.UpdatedAt;
  in.Now = clock::Now();
  auto report = usage::BuildReport(c.ctx, in, req);
  if (!report.ok()) return report.error();
  *resp->mutable_report() = std::move(*report);
  return {};
}

errs::Error UsageService::HandleGetUsageHealth(const Call& c, v1::GetUsageHealthResponse* resp) {
  auto rows = s_.store->Plans().UsageHealth(c.ctx);
  if (!rows.ok()) return rows.error();
  // Each entry is moved into the response, so the loop needs a reference that is not const.
  for (v1::UsageHealth& h : usage::Health(*rows)) *resp->add_agents() = std::move(h);
  return {};
}

errs::Error UsageService::HandleImportUsage(const Call& c, v1::ImportUsageResponse* resp) {
  auto res = s_.ingester->Import(c.ctx);
  if (!res.ok()) return res.error();
  // The message field is 32 bits wide, hence the explicit cast.
  resp->set_files(static_cast<int32_t>(res->Files));
  resp->set_responses(res->Responses);
  return {};
}

errs::Error UsageService::HandleGetPrices(v1::GetPricesResponse* resp) {
  *resp->mutable_status() = s_.prices->Proto();
  return {};
}

errs::Error UsageService::HandleUpdatePrices(const Call& c, v1::UpdatePricesResponse* resp) {
  if (errs::Error err = s_.prices->Update(c.ctx)) {
    // Checked before the failure is reported as UNAVAILABLE: when the call itself was cancelled or
    // ran out of time, the caller gets the context's error and not one that blames the price
    // source.
    if (c.ctx.Done()) return c.ctx.Err();
    // The client sees why the download or the parse failed.
    return rpc::Error(grpc::StatusCode::UNAVAILABLE, err.message());
  }
  *resp->mutable_status() = s_.prices->Proto();
  return {};
}

}  // namespace corvane::daemon
