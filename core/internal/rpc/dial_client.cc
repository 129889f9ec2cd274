/*
 * Runs the Hello handshake over an h2rpc client and turns its outcome into either that client or a
 * single error. DialClient checks the context and the path before it creates the client, then
 * sends Hello alone or in one batch with the caller's calls. Both ways leave their result in the
 * same status and response, so success and failure are sorted once, at the end.
 */
#include "core/internal/rpc/dial_client.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/h2rpc/stub.h"
#include "core/internal/rpc/status.h"
#include "core/internal/unixsock/address.h"
#include "corvane/v1/system.client.h"
#include "google/rpc/status.pb.h"

namespace corvane::rpc {

namespace {

// The side of the first UpgradeRequired detail of a refusal, if it has one.
std::optional<std::string> UpgradeSide(const h2rpc::Status& status) {
  // The code is tested as well as the detail, so an UpgradeRequired under another code, say
  // Unavailable, stays an ordinary failure.
  if (status.code != h2rpc::Code::kFailedPrecondition || status.details.empty()) return std::nullopt;
  google::rpc::Status rich;
  if (!rich.ParseFromString(status.details)) return std::nullopt;
  for (const google::protobuf::Any& detail : rich.details()) {
    v1::UpgradeRequired upgrade;
    if (detail.Is<v1::UpgradeRequired>() && detail.UnpackTo(&upgrade)) return upgrade.side();
  }
  return std::nullopt;
}

}  // namespace

v1::HelloRequest NewHelloRequest(std::string_view client_name, std::string_view client_version) {
  v1::HelloRequest req;
  req.set_client_name(std::string(client_name));
  req.set_client_version(std::string(client_version));
  req.set_protocol_major(kProtocolMajor);
  req.set_protocol_minor(kProtocolMinor);
  return req;
}

errs::Result<std::shared_ptr<h2rpc::Client>> DialClient(const ctx::Context& ctx, std::string_view socket_path,
                                                        std::string_view client_name, std::string_view client_version,
                                                        v1::HelloResponse* hello,
                                                        std::span<h2rpc::Client::Unary> with) {
  if (errs::Error err = ctx.Err()) return errs::Wrap(err, "hello");
  std::string path(socket_path);
  if (errs::Error err = unixsock::CheckPath(path)) return err;
  auto conn = std::make_shared<h2rpc::Client>(path);

  v1::HelloRequest req = NewHelloRequest(client_name, client_version);
  v1::HelloResponse resp;
  h2rpc::CallOptions options{ctx, ctx.Deadline()};
  h2rpc::Status status;
  if (with.empty()) {
    status = v1::SystemServiceClient(conn).Hello(&options, req, &resp);
  } else {
    const std::string req_bytes = req.SerializeAsString();
    std::string resp_bytes;
    std::vector<h2rpc::Client::Unary> calls;
    calls.reserve(with.size() + 1);
    calls.push_back({.path = "/corvane.v1.SystemService/Hello", .request = req_bytes, .response = &resp_bytes});
    calls.insert(calls.end(), with.begin(), with.end());
    conn->CallAll(calls, options);
    // CallAll fills in the copies held in calls, so they go back to the caller shifted by one:
    // calls[1] becomes with[0]. This happens before the handshake is judged, so with is
    // overwritten even when Hello fails.
    std::copy(calls.begin() + 1, calls.end(), with.begin());
    status = h2rpc::ParseAnswer(calls[0].status, resp_bytes, &resp);
  }
  if (status.ok()) {
    if (hello != nullptr) *hello = std::move(resp);
    return conn;
  }
  if (auto side = UpgradeSide(status)) return errs::Errorf("{}: upgrade the {}", ErrProtocolMismatch, *side);
  if (errs::Error err = ctx.Err()) return errs::Wrap(err, "hello");
  // The call's copy of the deadline may expire just before ctx reports its own end; callers can
  // then still match ctx::ErrDeadlineExceeded.
  if (status.code == h2rpc::Code::kDeadlineExceeded && ctx.Deadline()) {
    return errs::Wrap(ctx::ErrDeadlineExceeded, "hello");
  }
  return errs::Wrap(StatusError(status), "hello");
}

}  // namespace corvane::rpc
