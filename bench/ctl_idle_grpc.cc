// An idle gRPC 1.51 callback server on a Unix socket serving the session
// control service, for bench/ctl_idle_bench.sh. Every method answers with
// the default UNIMPLEMENTED except Info and Watch, which the bench's client
// calls (Watch sends one message and stays open, as the daemon's watch does).
//
//   ctl_idle_grpc <socket path>
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <string>

#include "corvane/session/v1/control.grpc.pb.h"

namespace pb = corvane::session::v1;

namespace {

class Service final : public pb::SessionControlService::CallbackService {
  grpc::ServerUnaryReactor* Info(grpc::CallbackServerContext* ctx, const pb::InfoRequest*,
                                 pb::InfoResponse* resp) override {
    resp->set_id("bench");
    auto* r = ctx->DefaultReactor();
    r->Finish(grpc::Status::OK);
    return r;
  }

  grpc::ServerWriteReactor<pb::WatchResponse>* Watch(grpc::CallbackServerContext*,
                                                    const pb::WatchRequest*) override {
    class Held : public grpc::ServerWriteReactor<pb::WatchResponse> {
     public:
      Held() { StartWrite(&first_); }
      void OnWriteDone(bool) override {}
      void OnCancel() override { Finish(grpc::Status::CANCELLED); }
      void OnDone() override { delete this; }

     private:
      pb::WatchResponse first_;
    };
    return new Held;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ctl_idle_grpc <socket>\n");
    return 2;
  }
  Service service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(std::string("unix:") + argv[1], grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  if (!server) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  server->Wait();
}
