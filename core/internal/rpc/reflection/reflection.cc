#include "core/internal/rpc/reflection/reflection.h"

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>
#include <grpcpp/server_builder.h>

#include <memory>
#include <vector>

#include "core/internal/rpc/gen/schemas.h"
#include "core/internal/rpc/reflection/v1_service.h"
#include "core/internal/rpc/reflection/v1alpha_service.h"

namespace corvane::rpc::reflection {

namespace {

// The name gRPC's own reflection plugin goes by.
constexpr char kGrpcPlugin[] = "proto_server_reflection";

// Registers both services while the server is built, and hands them the
// full list of registered services once they are all known.
class Plugin : public grpc::ServerBuilderPlugin {
 public:
  std::string name() override { return "corvane_reflection"; }
  void InitServer(grpc::ServerInitializer* si) override {
    si->RegisterService(service_);
    si->RegisterService(v1alpha_);
  }
  // Runs before the builder returns the server, so before our accept loop
  // hands it any connection.
  void Finish(grpc::ServerInitializer* si) override { service_->SetServices(*si->GetServiceList()); }
  void ChangeArguments(const std::string&, void*) override {}
  bool has_sync_methods() const override { return false; }

 private:
  std::shared_ptr<V1Service> service_ = std::make_shared<V1Service>();
  std::shared_ptr<V1alphaService> v1alpha_ = std::make_shared<V1alphaService>(service_.get());
};

// Options are the builder's way to change the plugins of one server only:
// ours in, gRPC's synchronous v1alpha service out.
class Option : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    std::erase_if(*plugins, [](const auto& plugin) { return plugin->name() == kGrpcPlugin; });
    plugins->push_back(std::make_unique<Plugin>());
  }
};

}  // namespace

void Enable(Server& server) {
  // Both services look types up by name in the generated pool.
  rpcgen::RegisterSchemas();
  // This loads gRPC's reflection library, and with it v1alpha's own schema,
  // which clients may ask about like any other. It also makes every builder
  // of the process carry gRPC's plugin; Option takes it off this server.
  grpc::reflection::InitProtoReflectionServerBuilderPlugin();
  server.Configure([](grpc::ServerBuilder& builder) { builder.SetOption(std::make_unique<Option>()); });
}

}  // namespace corvane::rpc::reflection
