/*
 * Refuses a pull-request command when the daemon's protocol minor is below kPullRequestsMinor. One
 * overload makes its own Hello call on a connection and hands the answer to the other, which only
 * compares numbers. An empty error means the command may go on.
 */
#include "core/internal/cli/pr_gate.h"


#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/system.client.h"

namespace corvane::cli {

errs::Error RequirePullRequests(const ctx::Context& ctx, const Conn& conn) {
  v1::HelloRequest req;
  req.set_client_name("orvik");
  req.set_client_version(std::string(buildinfo::kVersion));
  req.set_protocol_major(rpc::kProtocolMajor);
  req.set_protocol_minor(rpc::kProtocolMinor);
  v1::HelloResponse resp;
  CallContext c(ctx);
  h2rpc::Status status = v1::SystemServiceClient::NewStub(conn)->Hello(c.get(), req, &resp);
  if (!status.ok()) return errs::Errorf("hello: {}", rpc::StatusError(status));
  return RequirePullRequests(resp);
}

errs::Error RequirePullRequests(const v1::HelloResponse& resp) {
  // Only the minor is compared: 7 is refused, while 8 and anything above it pass.
  if (resp.protocol_minor() < kPullRequestsMinor) {
    return errs::Errorf("orvikd is too old for pull requests (protocol {}, needs {}); restart it with the current app",
                        resp.protocol_minor(), kPullRequestsMinor);
  }
  return {};
}

}  // namespace corvane::cli
