// Holds the generated schema to its census: files, imports, type counts,
// enum naming, services and method order. Any drift here breaks peers that
// were built from the other side of the contract.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/session/v1/control.base.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/system.base.h"
#include "corvane/v1/system.pb.h"
#include "core/internal/protojson/protojson.h"
#include "core/internal/rpc/gen/schemas.h"
#include "core/internal/testsupport/temp_dir.h"

namespace {

namespace pb = google::protobuf;

// The generated pool with every schema file the test carries.
const pb::DescriptorPool* Pool() {
  // A lookup by name finds a file only once it has been added, so registration comes first;
  // without it the tests below would depend on which types earlier tests had used.
  corvane::rpcgen::RegisterSchemas();
  return pb::DescriptorPool::generated_pool();
}

// One expected row per schema file. The imports and methods are compared as ordered lists, so
// moving a declaration in a schema fails the test as surely as removing it. The enum and message
// counts include nested types, and also the entry type that protobuf creates for each map field.
struct FileCensus {
  std::string name;
  std::vector<std::string> imports;
  int enums;
  int messages;
  std::string service;  // empty: none
  std::vector<std::string> methods;
};

// Built on the first call and kept until the program ends, so callers may hold the reference. A
// new schema file needs a row here, and its enums and service must be added to the totals at the
// end of FilesMatchCensus.
const std::vector<FileCensus>& Census() {
  static const std::vector<FileCensus> census = {
      {"corvane/v1/event.proto",
       {"corvane/v1/forge.proto", "corvane/v1/layout.proto", "corvane/v1/project.proto", "corvane/v1/session.proto",
        "corvane/v1/system.proto", "corvane/v1/workspace.proto", "google/protobuf/timestamp.proto"},
       1,
       7,
       "EventService",
       {"Subscribe"}},
      {"corvane/v1/forge.proto",
       {"corvane/v1/workspace.proto", "google/protobuf/timestamp.proto"},
       3,
       24,
       "ForgeService",
       {"ListForgeHosts", "SetForgeHost", "RemoveForgeHost", "SetForgeTokens", "StartSignIn", "FinishSignIn",
        "RefreshChangeRequests", "ListCleanupCandidates", "ListPullRequests"}},
      {"corvane/v1/hook.proto", {"google/protobuf/timestamp.proto"}, 0, 2, "HookService", {"Ingest"}},
      {"corvane/v1/layout.proto", {}, 2, 20, "", {}},
      {"corvane/v1/notification.proto",
       {"corvane/v1/event.proto"},
       0,
       4,
       "NotificationService",
       {"ListNotifications", "MarkNotificationsRead"}},
      {"corvane/v1/project.proto",
       {"corvane/v1/workspace.proto", "google/protobuf/timestamp.proto"},
       2,
       20,
       "ProjectService",
       {"AddProject", "GetProject", "ListProjects", "UpdateProject", "RemoveProject", "ApproveScripts", "ListBranches",
        "MoveProject"}},
      {"corvane/v1/session.proto",
       {"corvane/v1/layout.proto", "google/protobuf/timestamp.proto"},
       4,
       28,
       "SessionService",
       {"CreateSession", "GetSession", "ListSessions", "KillSession", "CloseSession", "AckSession", "SendInput",
        "SetViewed", "PutAttachment", "StageAttachment", "Paste", "RestoreSession"}},
      {"corvane/v1/system.proto",
       {"google/protobuf/timestamp.proto"},
       2,
       19,
       "SystemService",
       {"Hello", "RefreshEnv", "Restart", "ListAgents", "CheckPrivacy", "GetSettings", "UpdateSetting", "Status"}},
      {"corvane/v1/usage.proto",
       {"google/protobuf/timestamp.proto"},
       1,
       21,
       "UsageService",
       {"GetUsage", "GetUsageHealth", "ImportUsage", "GetPrices", "UpdatePrices"}},
      {"corvane/v1/workspace.proto",
       {"corvane/v1/layout.proto", "corvane/v1/session.proto", "google/protobuf/timestamp.proto"},
       11,
       39,
       "WorkspaceService",
       {"CreateWorkspace", "GetWorkspace", "ListWorkspaces", "RemoveWorkspace", "RunSetup", "Reconcile", "GetLayout",
        "SetLayout", "EditLayout", "UpdateWorkspace", "SuggestSlug", "PreviewWorkspace", "CheckOutPullRequest"}},
      {"corvane/session/v1/control.proto",
       {"google/protobuf/timestamp.proto"},
       1,
       16,
       "SessionControlService",
       {"Info", "Watch", "Signal", "Release", "SendInput"}},
  };
  return census;
}

// Calls fn on the message itself before its nested messages, to any depth. Map entry types are
// nested types to protobuf, so fn sees them too.
void ForEachMessage(const pb::Descriptor* m, const std::function<void(const pb::Descriptor*)>& fn) {
  fn(m);
  for (int i = 0; i < m->nested_type_count(); ++i) ForEachMessage(m->nested_type(i), fn);
}

// Visits the enums at the top level of the file first, then those declared inside messages at any
// depth. Enums of imported files are not visited.
void ForEachEnum(const pb::FileDescriptor* file, const std::function<void(const pb::EnumDescriptor*)>& fn) {
  for (int i = 0; i < file->enum_type_count(); ++i) fn(file->enum_type(i));
  for (int i = 0; i < file->message_type_count(); ++i) {
    ForEachMessage(file->message_type(i), [&](const pb::Descriptor* m) {
      for (int j = 0; j < m->enum_type_count(); ++j) fn(m->enum_type(j));
    });
  }
}

// A top-level message with one map field and no other nested type counts as two: itself and its
// map entry.
int CountMessages(const pb::FileDescriptor* file) {
  int n = 0;
  for (int i = 0; i < file->message_type_count(); ++i) ForEachMessage(file->message_type(i), [&](auto) { ++n; });
  return n;
}

// "FocusDirection" -> "FOCUS_DIRECTION", "CIState" -> "CI_STATE".
std::string UpperSnake(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool upper = std::isupper(static_cast<unsigned char>(c));
    if (upper && i > 0) {
      // A capital after a lowercase letter or a digit starts a new word: the D of "FocusDirection"
      // follows an s and gets an underscore.
      bool prev_lower = std::islower(static_cast<unsigned char>(name[i - 1])) ||
                        std::isdigit(static_cast<unsigned char>(name[i - 1]));
      bool next_lower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (prev_lower || (next_lower && std::isupper(static_cast<unsigned char>(name[i - 1])))) out += '_';
    }
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Gives the JSON name protobuf derives by default: "daemon_version" becomes "daemonVersion".
// Underscores are dropped and the next character is raised; a digit there stays as it is but still
// uses up the flag.
std::string LowerCamel(const std::string& snake) {
  std::string out;
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = true;
    } else {
      out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      up = false;
    }
  }
  return out;
}

// First in the file: no other test may have used a type of usage.proto.
TEST(Schema, FilesAreAddedOnFirstUseOrRegistration) {
  // Takes the generated pool directly, since Pool() would register every file and the check for an
  // absent file could not hold.
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  EXPECT_EQ(pool->FindFileByName("corvane/v1/usage.proto"), nullptr);
  corvane::v1::StatusRequest used;
  // Asking a message for its descriptor is the use that adds its file; system.proto must be in the
  // pool from here on, without any registration.
  EXPECT_EQ(used.GetDescriptor()->file()->name(), "corvane/v1/system.proto");
  EXPECT_NE(pool->FindFileByName("corvane/v1/system.proto"), nullptr);
  corvane::rpcgen::RegisterSchemas();
  EXPECT_NE(pool->FindFileByName("corvane/v1/usage.proto"), nullptr);
  EXPECT_NE(pool->FindFileByName("corvane/session/v1/control.proto"), nullptr);
  // This file has no row in the census, yet registration must bring it in like the others.
  EXPECT_NE(pool->FindFileByName("google/rpc/status.proto"), nullptr);
}

TEST(Schema, FilesMatchCensus) {
  const pb::DescriptorPool* pool = Pool();
  int total_enums = 0;
  int services = 0;
  for (const FileCensus& want : Census()) {
    SCOPED_TRACE(want.name);
    const pb::FileDescriptor* file = pool->FindFileByName(want.name);
    // A missing file ends the whole test here, because every check below dereferences the pointer.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    // The package follows the directory: corvane/session/v1/control.proto must declare
    // corvane.session.v1, and the other rows corvane.v1.
    std::string package = want.name.starts_with("corvane/session/") ? "corvane.session.v1" : "corvane.v1";
    EXPECT_EQ(file->package(), package);

    std::vector<std::string> imports;
    for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
    // Compares names and order together, so the census must list imports as the schema file does.
    EXPECT_EQ(imports, want.imports);

    int enums = 0;
    ForEachEnum(file, [&](auto) { ++enums; });
    EXPECT_EQ(enums, want.enums);
    total_enums += enums;
    EXPECT_EQ(CountMessages(file), want.messages);

    // A row without a service, such as layout.proto, must declare none; the loop then moves on, as
    // there is no service(0) to read.
    if (want.service.empty()) {
      EXPECT_EQ(file->service_count(), 0);
      continue;
    }
    ASSERT_EQ(file->service_count(), 1);
    ++services;
    const pb::ServiceDescriptor* service = file->service(0);
    EXPECT_EQ(service->name(), want.service);
    std::vector<std::string> methods;
    for (int i = 0; i < service->method_count(); ++i) methods.push_back(service->method(i)->name());
    EXPECT_EQ(methods, want.methods);
  }
  // Sums over the rows: 1+3+0+2+0+2+4+2+1+11+1 enums make 27, and eleven files less layout.proto
  // leave 10 services.
  EXPECT_EQ(total_enums, 27);
  EXPECT_EQ(services, 10);
}

TEST(Schema, MethodsFollowNamingAndStreamingRules) {
  const pb::DescriptorPool* pool = Pool();
  for (const FileCensus& want : Census()) {
    const pb::FileDescriptor* file = pool->FindFileByName(want.name);
    ASSERT_NE(file, nullptr);
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* service = file->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        const pb::MethodDescriptor* method = service->method(m);
        // The path gRPC sends on the wire, for example "/corvane.v1.SystemService/Hello". A change
        // of package, service or method name changes it, and peers built earlier would no longer
        // reach the method.
        std::string full = "/" + service->full_name() + "/" + method->name();
        SCOPED_TRACE(full);
        EXPECT_TRUE(full.starts_with("/corvane.v1.") || full.starts_with("/corvane.session.v1."));
        EXPECT_FALSE(method->client_streaming());
        // Just these two methods may stream from the server. A new streaming method has to be
        // added here, or the comparison below fails for it.
        bool streaming = full == "/corvane.v1.EventService/Subscribe" ||
                         full == "/corvane.session.v1.SessionControlService/Watch";
        EXPECT_EQ(method->server_streaming(), streaming);
        EXPECT_EQ(method->input_type()->name(), method->name() + "Request");
        // Subscribe streams Event itself, so it is the one exception to the rule that a method's
        // output is named after it with "Response" added.
        if (full == "/corvane.v1.EventService/Subscribe") {
          EXPECT_EQ(method->output_type()->full_name(), "corvane.v1.Event");
        } else {
          EXPECT_EQ(method->output_type()->name(), method->name() + "Response");
        }
        // A request type must be declared in the file of its service, not borrowed from an import.
        EXPECT_EQ(method->input_type()->file(), file);
      }
    }
  }
  // Descriptor lookups separate the method with a dot, unlike the slash in the wire path above.
  EXPECT_NE(pool->FindMethodByName("corvane.v1.SystemService.Hello"), nullptr);
  EXPECT_NE(pool->FindMethodByName("corvane.v1.SessionService.CreateSession"), nullptr);
}

TEST(Schema, EnumsArePrefixedDenseAndOpen) {
  const pb::DescriptorPool* pool = Pool();
  for (const FileCensus& want : Census()) {
    ForEachEnum(pool->FindFileByName(want.name), [](const pb::EnumDescriptor* e) {
      SCOPED_TRACE(e->full_name());
      std::string prefix = UpperSnake(e->name()) + "_";
      // Requires at least one value besides the zero one. A failure here leaves only the lambda,
      // so the remaining enums are still checked.
      ASSERT_GT(e->value_count(), 1);
      EXPECT_EQ(e->value(0)->name(), prefix + "UNSPECIFIED");
      for (int i = 0; i < e->value_count(); ++i) {
        // Values are indexed in the order they are declared, so number equal to index means that
        // they start at 0, run without gaps or aliases, and are written in ascending order.
        EXPECT_EQ(e->value(i)->number(), i);
        EXPECT_TRUE(e->value(i)->name().starts_with(prefix)) << e->value(i)->name();
      }
    });
  }
}

TEST(Schema, FieldsUseDefaultJsonNamesAndNoOptions) {
  const pb::DescriptorPool* pool = Pool();
  for (const FileCensus& want : Census()) {
    const pb::FileDescriptor* file = pool->FindFileByName(want.name);
    pb::FileDescriptorProto proto;
    file->CopyTo(&proto);
    // An options block appears in the copy only if the schema file sets one, so a single file
    // option such as a language package makes this fail.
    EXPECT_FALSE(proto.has_options()) << want.name;
    for (int i = 0; i < file->message_type_count(); ++i) {
      ForEachMessage(file->message_type(i), [](const pb::Descriptor* m) {
        for (int f = 0; f < m->field_count(); ++f) {
          const pb::FieldDescriptor* field = m->field(f);
          EXPECT_EQ(field->json_name(), LowerCamel(field->name())) << field->full_name();
          // The line above compares the resulting name; this one also rejects a json_name written
          // out in the schema, even when it equals the default.
          EXPECT_FALSE(field->has_json_name()) << field->full_name();
          // Maps may only go from string to string. The key and value types are read from the
          // entry message that protobuf makes for the field.
          if (field->is_map()) {
            EXPECT_EQ(field->message_type()->map_key()->type(), pb::FieldDescriptor::TYPE_STRING);
            EXPECT_EQ(field->message_type()->map_value()->type(), pb::FieldDescriptor::TYPE_STRING);
          }
        }
      });
    }
  }
}

TEST(Schema, JsonUsesLowerCamelCaseAndEnumNames) {
  corvane::v1::HelloResponse hello;
  hello.set_daemon_version("0.1.0");
  hello.set_host_id("abcdefghijkl");
  auto json = corvane::protojson::Marshal(hello);
  ASSERT_TRUE(json.ok()) << json.error();
  // The comparison is exact, so it also holds that fields left at their defaults, such as
  // protocol_major, are not written.
  EXPECT_EQ(*json, R"({"daemonVersion":"0.1.0","hostId":"abcdefghijkl"})");

  corvane::v1::Setting setting;
  setting.set_key("idle_timeout");
  setting.set_source(corvane::v1::SETTING_SOURCE_CONFIG_FILE);
  json = corvane::protojson::Marshal(setting);
  ASSERT_TRUE(json.ok());
  // Looks for one member instead of comparing the whole text; what matters is that the enum is
  // written by name and not by number.
  EXPECT_NE(json->find(R"("source":"SETTING_SOURCE_CONFIG_FILE")"), std::string::npos) << *json;
}

TEST(Schema, UnknownFieldsAndEnumNumbersSurviveDecoding) {
  corvane::v1::HelloResponse hello;
  hello.set_daemon_version("9.9.9");
  hello.set_protocol_major(1);
  std::string bytes = hello.SerializeAsString();
  {
    // Append field 1000 (varint 42) as a newer peer would.
    pb::io::StringOutputStream raw(&bytes);
    // The coded stream must be destroyed before bytes is read: it writes through a buffer inside
    // the string, and its destructor gives back the unused tail.
    pb::io::CodedOutputStream out(&raw);
    // The tag is 1000 * 8 + 0 = 8000, which takes two varint bytes, C0 3E; with the value 2A the
    // message grows by three bytes.
    out.WriteTag(pb::internal::WireFormatLite::MakeTag(1000, pb::internal::WireFormatLite::WIRETYPE_VARINT));
    out.WriteVarint64(42);
  }
  corvane::v1::HelloResponse decoded;
  ASSERT_TRUE(decoded.ParseFromString(bytes));
  EXPECT_EQ(decoded.daemon_version(), "9.9.9");
  EXPECT_EQ(decoded.protocol_major(), 1u);
  // Passed on untouched when re-encoded.
  EXPECT_EQ(decoded.SerializeAsString(), bytes);

  corvane::v1::Session session;
  // proto3 enums are open: a number without a name is kept in the field through encoding and
  // parsing, not dropped or turned into zero.
  session.set_status(static_cast<corvane::v1::SessionStatus>(77));
  corvane::v1::Session back;
  ASSERT_TRUE(back.ParseFromString(session.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.status()), 77);
  auto json = corvane::protojson::Marshal(back);
  ASSERT_TRUE(json.ok());
  // With no name to print, the number itself is written, and Unmarshal below must accept it in
  // that form.
  EXPECT_EQ(*json, R"({"status":77})");
  corvane::v1::Session from_json;
  ASSERT_TRUE(corvane::protojson::Unmarshal(*json, &from_json).ok());
  EXPECT_EQ(static_cast<int>(from_json.status()), 77);
}

TEST(Schema, GettersOfAbsentMessagesAreSafe) {
  corvane::v1::HelloResponse empty;
  EXPECT_EQ(empty.daemon_version(), "");
  corvane::session::v1::WatchResponse watch;
  EXPECT_EQ(watch.event_case(), corvane::session::v1::WatchResponse::EVENT_NOT_SET);
  EXPECT_FALSE(watch.has_info());
  // Reading a message field that is not set returns the default instance, so no null check is
  // needed and pid reads as 0.
  EXPECT_EQ(watch.info().pid(), 0);
}

// A server on a real Unix socket, accepted by us and handed to gRPC as the
// daemon and the session host do.
class SocketServer {
 public:
  // The server is built before the acceptor thread starts, since the thread hands each connection
  // to it. The socket is already listening by then, so a client can connect as soon as the
  // constructor returns.
  explicit SocketServer(std::vector<grpc::Service*> services) {
    path_ = dir_ / "s.sock";
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
    ::unlink(path_.c_str());
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(listen_fd_, 8), 0);
    // No listening port is added, so the server gets connections only through the acceptor thread.
    grpc::ServerBuilder builder;
    for (grpc::Service* s : services) builder.RegisterService(s);
    server_ = builder.BuildAndStart();
    acceptor_ = std::thread([this] {
      for (;;) {
        // gRPC polls the descriptor it is given, so the connection must be non-blocking from the
        // start.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        grpc::AddInsecureChannelFromFd(server_.get(), fd);
      }
    });
  }
  // The order matters. Shutting down the listening socket makes the blocked accept4 fail, which
  // ends the thread; only after the join may the descriptor be closed and the server stopped, as
  // the thread uses both.
  ~SocketServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    server_->Shutdown();
  }
  std::string target() const { return "unix://" + path_; }

 private:
  // Members are destroyed in reverse order, so the directory holding the socket outlives the
  // server and the thread.
  corvane::testsupport::TempDir dir_;
  std::string path_;
  int listen_fd_ = -1;
  std::unique_ptr<grpc::Server> server_;
  std::thread acceptor_;
};

// Overrides Hello alone, so one server shows both cases: a method with an answer of its own and
// methods left to the generated base.
class PartialSystem : public corvane::v1::UnimplementedSystemServiceServer {
 public:
  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* ctx, const corvane::v1::HelloRequest*,
                                  corvane::v1::HelloResponse* response) override {
    response->set_protocol_major(1);
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    // The response is filled in before Finish, because gRPC may send it from that call on. The
    // default reactor belongs to the context and must not be deleted.
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

TEST(Schema, UnimplementedMethodsAnswerWithTheirName) {
  PartialSystem system;
  corvane::session::v1::UnimplementedSessionControlServiceServer control;
  // Declared after the two services, so it is destroyed first; gRPC keeps plain pointers to them
  // while it runs.
  SocketServer server({&system, &control});
  auto channel = grpc::CreateChannel(server.target(), grpc::InsecureChannelCredentials());

  auto stub = corvane::v1::SystemService::NewStub(channel);
  {
    // A ClientContext serves a single call, hence a fresh one in each block.
    grpc::ClientContext ctx;
    corvane::v1::HelloResponse response;
    ASSERT_TRUE(stub->Hello(&ctx, corvane::v1::HelloRequest(), &response).ok());
    EXPECT_EQ(response.protocol_major(), 1u);
  }
  {
    grpc::ClientContext ctx;
    corvane::v1::RestartResponse response;
    grpc::Status status = stub->Restart(&ctx, corvane::v1::RestartRequest(), &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "method Restart not implemented");
  }

  auto control_stub = corvane::session::v1::SessionControlService::NewStub(channel);
  grpc::ClientContext ctx;
  auto reader = control_stub->Watch(&ctx, corvane::session::v1::WatchRequest());
  corvane::session::v1::WatchResponse event;
  // The generated Watch finishes its stream without writing, so the first Read returns false; the
  // reason is only available from Finish.
  EXPECT_FALSE(reader->Read(&event));
  grpc::Status status = reader->Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "method Watch not implemented");
}

}  // namespace
