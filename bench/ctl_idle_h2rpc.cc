// An idle h2rpc server on a Unix socket serving the session control
// service on the event loop, for bench/ctl_idle_bench.sh; the same methods
// as ctl_idle_grpc.
//
//   ctl_idle_h2rpc <socket path>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/internal/h2rpc/proto.h"
#include "core/internal/h2rpc/server.h"
#include "core/internal/loop/loop.h"
#include "core/internal/unixsock/peer.h"
#include "corvane/session/v1/control.pb.h"

using namespace corvane;
namespace pb = corvane::session::v1;

// Registers the Info and Watch handlers, listens on the given path, then lets the event loop
// accept connections and hand them to the server. The callbacks capture locals of main by
// reference, so these must outlive Run. Exits with 2 on bad arguments and 1 when set-up or the
// loop fails.
int main(int argc, char** argv) {
  // The strict bound leaves room for the terminating NUL: with Linux's 108-byte sun_path, 107
  // characters pass and 108 are refused.
  if (argc != 2 || std::strlen(argv[1]) >= sizeof(sockaddr_un::sun_path)) {
    std::fprintf(stderr, "usage: ctl_idle_h2rpc <socket>\n");
    return 2;
  }
  auto lp = loop::Loop::New();
  if (!lp.ok()) return 1;
  loop::Loop& loop = **lp;
  h2rpc::Server server(loop, log::Logger());
  const std::string service = "/corvane.session.v1.SessionControlService/";
  h2rpc::HandleProto<pb::InfoRequest>(server, service + "Info", [](const pb::InfoRequest&, h2rpc::Call call) {
    pb::InfoResponse info;
    info.set_id("bench");
    h2rpc::Reply(call, info);
  });
  std::vector<h2rpc::Call> watchers;
  // Sends one message and no final reply, keeping the call in watchers.
  server.Handle(service + "Watch", [&](std::string_view, h2rpc::Call call) {
    h2rpc::Send(call, pb::WatchResponse());
    watchers.push_back(call);
  });

  sys::Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, argv[1], std::strlen(argv[1]));
  // bind fails if the path already exists, even as a stale socket.
  if (bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(sock.get(), 64) != 0) {
    std::perror("listen");
    return 1;
  }
  (void)loop.Watch(sock.get(), loop::kReadable, [&](uint32_t) {
    sys::Fd conn(accept4(sock.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (conn && unixsock::CheckPeer(conn.get()).ok()) server.Serve(std::move(conn));
  });
  // Printed only once listen has succeeded, and flushed because piped stdout is block-buffered
  // while Run blocks.
  std::printf("ready\n");
  std::fflush(stdout);
  return loop.Run().ok() ? 0 : 1;
}
