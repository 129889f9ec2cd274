// protoc plugin that writes <file>.base.h next to the gRPC code: for every
// service a base class on gRPC's callback API whose every method answers
// UNIMPLEMENTED with "method <Name> not implemented". gRPC's own generated
// service answers with an empty message, which peers cannot show to a person.
//
// It also writes <file>.client.h: for every service a class <Service>Client
// whose unary methods call it through h2rpc::Client, for programs that must
// not carry gRPC's library.
#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <memory>
#include <string>

namespace {

namespace pb = google::protobuf;

std::string StripProto(const std::string& name) {
  return name.substr(0, name.size() - std::string(".proto").size());
}

// "corvane.v1.HelloRequest" -> "::corvane::v1::HelloRequest".
std::string CppType(const pb::Descriptor* type) {
  std::string out = "::";
  for (char c : type->full_name()) {
    if (c == '.') {
      out += "::";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Guard(const std::string& path) {
  std::string out;
  for (char c : path) out += std::isalnum(static_cast<unsigned char>(c)) ? std::toupper(c) : '_';
  return out + "_";
}

class BaseGenerator : public pb::compiler::CodeGenerator {
 public:
  uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }

  bool Generate(const pb::FileDescriptor* file, const std::string&, pb::compiler::GeneratorContext* context,
                std::string*) const override {
    const std::string base = StripProto(file->name());
    std::unique_ptr<pb::io::ZeroCopyOutputStream> stream(context->Open(base + ".base.h"));
    pb::io::Printer p(stream.get(), '$');
    const std::string guard = Guard(base + ".base.h");
    p.Print("// Generated from $file$. Do not edit.\n", "file", file->name());
    p.Print("#ifndef $g$\n#define $g$\n\n", "g", guard);
    if (file->service_count() > 0) {
      p.Print("#include <grpcpp/grpcpp.h>\n\n#include <utility>\n\n#include \"$base$.grpc.pb.h\"\n\n", "base", base);
      // Shared by every generated file; defined once per translation unit.
      p.Print("#ifndef CORVANE_RPC_FINISHED_WRITER_\n#define CORVANE_RPC_FINISHED_WRITER_\n"
              "namespace corvane::rpc::gen {\n\n"
              "// A server stream that ends at once with its status.\n"
              "template <class Response>\n"
              "class FinishedWriter : public ::grpc::ServerWriteReactor<Response> {\n"
              " public:\n"
              "  explicit FinishedWriter(::grpc::Status status) { this->Finish(std::move(status)); }\n"
              "  void OnDone() override { delete this; }\n"
              "};\n\n"
              "}  // namespace corvane::rpc::gen\n#endif  // CORVANE_RPC_FINISHED_WRITER_\n\n");
    }
    std::string ns = file->package();
    for (size_t i = 0; (i = ns.find('.', i)) != std::string::npos;) ns.replace(i, 1, "::");
    p.Print("namespace $ns$ {\n", "ns", ns);
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* service = file->service(s);
      p.Print("\n// Base of every implementation of $svc$ on the callback API: a method\n"
              "// that is not overridden answers UNIMPLEMENTED \"method <Name> not implemented\".\n"
              "class Unimplemented$svc$Server : public $svc$::CallbackService {\n public:\n",
              "svc", service->name());
      for (int m = 0; m < service->method_count(); ++m) {
        const pb::MethodDescriptor* method = service->method(m);
        if (method->client_streaming()) {
          continue;  // The system has no client-streaming method.
        }
        const std::string in = CppType(method->input_type());
        const std::string out = CppType(method->output_type());
        const std::string status =
            "::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, \"method " + method->name() + " not implemented\")";
        if (method->server_streaming()) {
          p.Print("  ::grpc::ServerWriteReactor<$out$>* $name$(::grpc::CallbackServerContext*, const $in$*) "
                  "override {\n"
                  "    return new ::corvane::rpc::gen::FinishedWriter<$out$>($status$);\n"
                  "  }\n",
                  "name", method->name(), "in", in, "out", out, "status", status);
        } else {
          p.Print("  ::grpc::ServerUnaryReactor* $name$(::grpc::CallbackServerContext* context, const $in$*, $out$*) "
                  "override {\n"
                  "    ::grpc::ServerUnaryReactor* reactor = context->DefaultReactor();\n"
                  "    reactor->Finish($status$);\n"
                  "    return reactor;\n"
                  "  }\n",
                  "name", method->name(), "in", in, "out", out, "status", status);
        }
      }
      p.Print("};\n");
    }
    p.Print("\n}  // namespace $ns$\n\n#endif  // $g$\n", "ns", ns, "g", guard);
    GenerateClient(file, base, ns, context);
    return true;
  }

 private:
  static void GenerateClient(const pb::FileDescriptor* file, const std::string& base, const std::string& ns,
                             pb::compiler::GeneratorContext* context) {
    std::unique_ptr<pb::io::ZeroCopyOutputStream> stream(context->Open(base + ".client.h"));
    pb::io::Printer p(stream.get(), '$');
    const std::string guard = Guard(base + ".client.h");
    p.Print("// Generated from $file$. Do not edit.\n", "file", file->name());
    p.Print("#ifndef $g$\n#define $g$\n\n", "g", guard);
    p.Print("#include <memory>\n#include <utility>\n\n#include \"$base$.pb.h\"\n", "base", base);
    p.Print("#include \"core/internal/h2rpc/stub.h\"\n\n");
    p.Print("namespace $ns$ {\n", "ns", ns);
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* service = file->service(s);
      p.Print("\n// The unary calls of $svc$ over an h2rpc::Client.\n"
              "class $svc$Client {\n public:\n"
              "  explicit $svc$Client(std::shared_ptr<::corvane::h2rpc::Client> client) : client_(std::move(client)) {}\n"
              "  static std::unique_ptr<$svc$Client> NewStub(std::shared_ptr<::corvane::h2rpc::Client> client) {\n"
              "    return std::make_unique<$svc$Client>(std::move(client));\n"
              "  }\n\n",
              "svc", service->name());
      for (int m = 0; m < service->method_count(); ++m) {
        const pb::MethodDescriptor* method = service->method(m);
        if (method->client_streaming() || method->server_streaming()) continue;
        p.Print("  ::corvane::h2rpc::Status $name$(const ::corvane::h2rpc::CallOptions* options, const $in$& request, "
                "$out$* response) {\n"
                "    return ::corvane::h2rpc::CallProto(*client_, \"/$full$/$name$\", options, request, response);\n"
                "  }\n",
                "name", method->name(), "in", CppType(method->input_type()), "out", CppType(method->output_type()),
                "full", service->full_name());
      }
      p.Print("\n private:\n  std::shared_ptr<::corvane::h2rpc::Client> client_;\n};\n");
    }
    p.Print("\n}  // namespace $ns$\n\n#endif  // $g$\n", "ns", ns, "g", guard);
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  BaseGenerator generator;
  return pb::compiler::PluginMain(argc, argv, &generator);
}
