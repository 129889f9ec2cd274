// The daemon's side for bench/ctl_idle_bench.sh: calls Info, then holds a
// Watch stream open, as the daemon's watch task does, until killed.
//
//   ctl_idle_client <socket path>
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <string>

#include "corvane/session/v1/control.grpc.pb.h"

namespace pb = corvane::session::v1;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto stub = pb::SessionControlService::NewStub(
      grpc::CreateChannel(std::string("unix://") + argv[1], grpc::InsecureChannelCredentials()));
  grpc::ClientContext info_ctx;
  pb::InfoResponse info;
  grpc::Status s = stub->Info(&info_ctx, pb::InfoRequest(), &info);
  if (!s.ok()) {
    std::fprintf(stderr, "Info: %s\n", s.error_message().c_str());
    return 1;
  }
  grpc::ClientContext ctx;
  auto reader = stub->Watch(&ctx, pb::WatchRequest());
  pb::WatchResponse ev;
  if (!reader->Read(&ev)) return 1;
  std::printf("watching\n");
  std::fflush(stdout);
  while (reader->Read(&ev)) {
  }
  return 0;
}
