#include "core/internal/rpc/reflection/reflection.h"

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>
#include <grpcpp/server_builder.h>

#include <memory>

#include "core/internal/rpc/gen/schemas.h"
#include "core/internal/rpc/reflection/v1_service.h"

namespace corvane::rpc::reflection {

namespace {

// Registers the v1 service while the server is built, and hands it the full
// list of registered services once they are all known. A builder plugin sees
// the same list gRPC's v1alpha plugin does, so the two versions agree.
class V1Plugin : public grpc::ServerBuilderPlugin {
 public:
  std::string name() override { return "corvane_reflection_v1"; }
  void InitServer(grpc::ServerInitializer* si) override { si->RegisterService(service_); }
  // Runs before the builder returns the server, so before our accept loop
  // hands it any connection.
  void Finish(grpc::ServerInitializer* si) override { service_->SetServices(*si->GetServiceList()); }
  void ChangeArguments(const std::string&, void*) override {}
  bool has_sync_methods() const override { return true; }

 private:
  std::shared_ptr<V1Service> service_ = std::make_shared<V1Service>();
};

// Options are the builder's way to add a plugin to one server only.
class V1Option : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<V1Plugin>());
  }
};

}  // namespace

void Enable(Server& server) {
  // Both services look types up by name in the generated pool.
  rpcgen::RegisterSchemas();
  // gRPC's plugin is a process-wide factory that builders pick up when they
  // are constructed; Server::Start constructs its builder after this.
  grpc::reflection::InitProtoReflectionServerBuilderPlugin();
  server.Configure([](grpc::ServerBuilder& builder) { builder.SetOption(std::make_unique<V1Option>()); });
}

}  // namespace corvane::rpc::reflection
