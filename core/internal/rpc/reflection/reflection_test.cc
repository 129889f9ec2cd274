#include "core/internal/rpc/reflection/reflection.h"

#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core/internal/rpc/client.h"
#include "core/internal/rpc/reflection/v1_service.h"
#include "core/internal/rpc/reflection/v1alpha_service.h"
#include "core/internal/rpc/server.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/hook.base.h"
#include "corvane/v1/system.base.h"

namespace corvane::rpc::reflection {
namespace {

using namespace std::chrono_literals;
using Request = V1Service::Request;
using Response = V1Service::Response;
using Stream = grpc::ClientReaderWriter<Request, Response>;

// gRPC installs no client code for v1alpha; its messages are the same as
// v1's on the wire, so the v1 types serve under the v1alpha method name.
constexpr char kV1alphaMethod[] = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";

enum class Version { kV1, kV1alpha };

const char* Name(Version v) { return v == Version::kV1 ? "v1" : "v1alpha"; }

Request FileByFilename(std::string name) {
  Request req;
  req.set_file_by_filename(std::move(name));
  return req;
}

Request Symbol(std::string symbol) {
  Request req;
  req.set_file_containing_symbol(std::move(symbol));
  return req;
}

Request ListServices() {
  Request req;
  req.set_list_services("*");
  return req;
}

Request Extension(std::string type, int number) {
  Request req;
  req.mutable_file_containing_extension()->set_containing_type(std::move(type));
  req.mutable_file_containing_extension()->set_extension_number(number);
  return req;
}

Request ExtensionNumbers(std::string type) {
  Request req;
  req.set_all_extension_numbers_of_type(std::move(type));
  return req;
}

// The names of the files in a file descriptor response, in order.
std::vector<std::string> FileNames(const Response& resp) {
  std::vector<std::string> names;
  for (const std::string& bytes : resp.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    if (!file.ParseFromString(bytes)) return {"<unparsable>"};
    names.push_back(file.name());
  }
  return names;
}

std::set<std::string> ServiceNames(const Response& resp) {
  std::set<std::string> names;
  for (const auto& service : resp.list_services_response().service()) names.insert(service.name());
  return names;
}

class ReflectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = unixsock::Listen(dir_ + "/orvikd.sock");
    ASSERT_TRUE(l.ok()) << l.error();
    server_.RegisterService(&system_);
    server_.RegisterService(&hook_);
    Enable(server_);
    errs::Error err = server_.Start(unixsock::PeerListener(std::move(*l), log::Logger()));
    ASSERT_TRUE(err.ok()) << err;
    channel_ = ConnectSocket(dir_ + "/orvikd.sock");
  }
  void TearDown() override { server_.Stop(1s); }

  // Sends every request on one stream of the given version and collects the
  // responses; the stream must end OK. To the server under test unless
  // another channel is given.
  std::vector<Response> Ask(Version version, const std::vector<Request>& requests,
                            std::shared_ptr<grpc::Channel> channel = nullptr) {
    if (!channel) channel = channel_;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 30s);
    std::unique_ptr<Stream> stream;
    if (version == Version::kV1) {
      stream = grpc::reflection::v1::ServerReflection::NewStub(channel)->ServerReflectionInfo(&ctx);
    } else {
      grpc::internal::RpcMethod method(kV1alphaMethod, grpc::internal::RpcMethod::BIDI_STREAMING, channel);
      stream.reset(grpc::internal::ClientReaderWriterFactory<Request, Response>::Create(channel.get(), method, &ctx));
    }
    std::vector<Response> responses;
    for (const Request& req : requests) {
      Response resp;
      if (!stream->Write(req) || !stream->Read(&resp)) break;
      responses.push_back(std::move(resp));
    }
    stream->WritesDone();
    grpc::Status status = stream->Finish();
    EXPECT_TRUE(status.ok()) << Name(version) << ": " << status.error_code() << " " << status.error_message();
    EXPECT_EQ(responses.size(), requests.size()) << Name(version);
    return responses;
  }

  testsupport::TempDir tmp_;
  std::string dir_ = tmp_.path();
  Server server_;
  v1::UnimplementedSystemServiceServer system_;
  v1::UnimplementedHookServiceServer hook_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ReflectionTest, BothVersionsListRegisteredAndReflectionServices) {
  const std::set<std::string> want = {"corvane.v1.SystemService", "corvane.v1.HookService",
                                      "grpc.reflection.v1.ServerReflection",
                                      "grpc.reflection.v1alpha.ServerReflection"};
  for (Version version : {Version::kV1, Version::kV1alpha}) {
    SCOPED_TRACE(Name(version));
    Request req = ListServices();
    req.set_host("localhost");
    auto resp = Ask(version, {req});
    ASSERT_EQ(resp.size(), 1u);
    EXPECT_EQ(ServiceNames(resp[0]), want);
    EXPECT_EQ(resp[0].valid_host(), "localhost");
    EXPECT_EQ(resp[0].original_request().list_services(), "*");
  }
}

TEST_F(ReflectionTest, SymbolComesWithItsFileAndEveryImport) {
  struct Case {
    std::string symbol;
    std::vector<std::string> files;  // the symbol's own file first
  } cases[] = {
      {"corvane.v1.SystemService", {"corvane/v1/system.proto", "google/protobuf/timestamp.proto"}},
      {"corvane.v1.SystemService.Hello", {"corvane/v1/system.proto", "google/protobuf/timestamp.proto"}},
      {"corvane.v1.HelloRequest", {"corvane/v1/system.proto", "google/protobuf/timestamp.proto"}},
      // Imports shared by several imports come once.
      {"corvane.v1.EventService",
       {"corvane/v1/event.proto", "corvane/v1/forge.proto", "corvane/v1/workspace.proto", "corvane/v1/layout.proto",
        "corvane/v1/session.proto", "google/protobuf/timestamp.proto", "corvane/v1/project.proto",
        "corvane/v1/system.proto"}},
  };
  std::vector<Request> requests;
  for (const Case& c : cases) requests.push_back(Symbol(c.symbol));
  // All on one stream: each answer stands alone, whatever came before it.
  for (Version version : {Version::kV1, Version::kV1alpha}) {
    auto resp = Ask(version, requests);
    ASSERT_EQ(resp.size(), std::size(cases));
    for (size_t i = 0; i < resp.size(); ++i) {
      SCOPED_TRACE(std::string(Name(version)) + " " + cases[i].symbol);
      EXPECT_EQ(FileNames(resp[i]), cases[i].files);
      EXPECT_EQ(std::set(cases[i].files.begin(), cases[i].files.end()).size(), cases[i].files.size());
    }
  }
}

TEST_F(ReflectionTest, UnknownNamesGetNotFound) {
  struct Case {
    Request req;
    std::string message;
  } cases[] = {
      {Symbol("corvane.v1.NoSuchService"), "Symbol not found."},
      {FileByFilename("corvane/v1/nothing.proto"), "File not found."},
      {ExtensionNumbers("corvane.v1.NoSuchMessage"), "Type not found."},
      {Extension("corvane.v1.NoSuchMessage", 100), "Type not found."},
      {Extension("corvane.v1.HelloRequest", 100), "Extension not found."},
  };
  std::vector<Request> requests;
  for (const Case& c : cases) requests.push_back(c.req);
  auto resp = Ask(Version::kV1, requests);
  ASSERT_EQ(resp.size(), std::size(cases));
  for (size_t i = 0; i < resp.size(); ++i) {
    SCOPED_TRACE(cases[i].req.ShortDebugString());
    EXPECT_EQ(resp[i].error_response().error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(resp[i].error_response().error_message(), cases[i].message);
    EXPECT_EQ(resp[i].original_request().SerializeAsString(), cases[i].req.SerializeAsString());
  }
}

// gRPC's own v1alpha service, on a server of its own with the same services,
// is the reference: for every kind of request, found or not, both our
// versions answer with the same bytes. One stream per request: gRPC 1.51's
// service reuses one response on a stream, so its file lists pile up from
// one request to the next (ours answers each afresh).
TEST_F(ReflectionTest, BothVersionsAnswerExactlyAsGrpcsV1alpha) {
  // Enable has switched gRPC's plugin on: a server without Enable carries it.
  auto l = unixsock::Listen(dir_ + "/grpc.sock");
  ASSERT_TRUE(l.ok()) << l.error();
  Server reference;
  v1::UnimplementedSystemServiceServer system;
  v1::UnimplementedHookServiceServer hook;
  V1Service v1;
  reference.RegisterService(&system);
  reference.RegisterService(&hook);
  reference.RegisterService(&v1);
  ASSERT_TRUE(reference.Start(unixsock::PeerListener(std::move(*l), log::Logger())).ok());
  std::shared_ptr<grpc::Channel> grpcs = ConnectSocket(dir_ + "/grpc.sock");

  const std::vector<Request> requests = {
      ListServices(),
      Symbol("corvane.v1.HookService"),
      Symbol("corvane.v1.Nope"),
      Symbol("grpc.reflection.v1.ServerReflection"),
      FileByFilename("corvane/v1/event.proto"),
      FileByFilename("google/protobuf/timestamp.proto"),
      FileByFilename("nope.proto"),
      ExtensionNumbers("corvane.v1.HelloRequest"),  // proto3: known, and none
      ExtensionNumbers("corvane.v1.Nope"),
      Extension("corvane.v1.HelloRequest", 1),
      Extension("corvane.v1.Nope", 1),
      Request(),  // no kind of request at all
      Symbol("grpc.reflection.v1alpha.ServerReflection"),
  };
  for (Version version : {Version::kV1, Version::kV1alpha}) {
    std::vector<Response> ours, theirs;
    for (const Request& req : requests) {
      auto resp = Ask(version, {req});
      ASSERT_EQ(resp.size(), 1u);
      ours.push_back(std::move(resp[0]));
      resp = Ask(Version::kV1alpha, {req}, grpcs);
      ASSERT_EQ(resp.size(), 1u);
      theirs.push_back(std::move(resp[0]));
    }
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(std::string(Name(version)) + " " + requests[i].ShortDebugString());
      EXPECT_EQ(ours[i].SerializeAsString(), theirs[i].SerializeAsString())
          << "ours: " << ours[i].ShortDebugString().substr(0, 300)
          << "\ngRPC's: " << theirs[i].ShortDebugString().substr(0, 300);
    }
    EXPECT_EQ(ours[7].all_extension_numbers_response().base_type_name(), "corvane.v1.HelloRequest");
    EXPECT_EQ(ours[11].error_response().error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  reference.Stop(1s);
}

// Neither service holds a thread per stream (no synchronous method, so the
// server needs no synchronous thread manager for them).
TEST(V1Service, BothVersionsAreCallbackServices) {
  V1Service v1;
  V1alphaService v1alpha(&v1);
  EXPECT_FALSE(v1.has_synchronous_methods());
  EXPECT_FALSE(v1alpha.has_synchronous_methods());
  EXPECT_TRUE(v1.has_callback_methods());
  EXPECT_TRUE(v1alpha.has_callback_methods());
}

TEST(V1Service, WithoutAServiceListListsNothing) {
  V1Service service;
  Response resp = service.Answer(ListServices());
  EXPECT_EQ(resp.error_response().error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(resp.error_response().error_message(), "Services not found.");

  service.SetServices({"a.B"});
  EXPECT_EQ(ServiceNames(service.Answer(ListServices())), std::set<std::string>{"a.B"});
}

}  // namespace
}  // namespace corvane::rpc::reflection
