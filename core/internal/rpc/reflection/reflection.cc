#include "core/internal/rpc/reflection/reflection.h"

#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>
#include <grpcpp/server_builder.h>

#include <memory>

#include "core/internal/rpc/gen/schemas.h"
#include "core/internal/rpc/reflection/v1_service.h"

namespace corvane::rpc::reflection {

namespace {

// Registers both services while the server is built, and hands them the full
// list of registered services once they are all known.
class V1Plugin : public grpc::ServerBuilderPlugin {
 public:
  std::string name() override { return "corvane_reflection_v1"; }
  void InitServer(grpc::ServerInitializer* si) override {
    si->RegisterService(v1_);
    si->RegisterService(v1alpha_);
  }
  // Runs before the builder returns the server, so before our accept loop
  // hands it any connection.
  void Finish(grpc::ServerInitializer* si) override { v1_->SetServices(*si->GetServiceList()); }
  void ChangeArguments(const std::string&, void*) override {}
  bool has_sync_methods() const override { return false; }

 private:
  std::shared_ptr<V1Service> v1_ = std::make_shared<V1Service>();
  std::shared_ptr<V1alphaService> v1alpha_ = std::make_shared<V1alphaService>(*v1_);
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
  server.Configure([](grpc::ServerBuilder& builder) { builder.SetOption(std::make_unique<V1Option>()); });
}

}  // namespace corvane::rpc::reflection
