// protoc plugin that writes <file>.base.h next to the gRPC code: for every
// service a base class whose every method answers UNIMPLEMENTED with
// "method <Name> not implemented". gRPC's own generated service answers with
// an empty message, which peers cannot show to a person.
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
      p.Print("#include <grpcpp/grpcpp.h>\n\n#include \"$base$.grpc.pb.h\"\n\n", "base", base);
    }
    std::string ns = file->package();
    for (size_t i = 0; (i = ns.find('.', i)) != std::string::npos;) ns.replace(i, 1, "::");
    p.Print("namespace $ns$ {\n", "ns", ns);
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* service = file->service(s);
      p.Print("\n// Base of every implementation of $svc$: a method that is not overridden\n"
              "// answers UNIMPLEMENTED \"method <Name> not implemented\".\n"
              "class Unimplemented$svc$Server : public $svc$::Service {\n public:\n",
              "svc", service->name());
      for (int m = 0; m < service->method_count(); ++m) {
        const pb::MethodDescriptor* method = service->method(m);
        std::string params;
        if (method->client_streaming()) {
          continue;  // The system has no client-streaming method.
        }
        if (method->server_streaming()) {
          params = "::grpc::ServerContext*, const " + CppType(method->input_type()) + "*, ::grpc::ServerWriter<" +
                   CppType(method->output_type()) + ">*";
        } else {
          params = "::grpc::ServerContext*, const " + CppType(method->input_type()) + "*, " +
                   CppType(method->output_type()) + "*";
        }
        p.Print("  ::grpc::Status $name$($params$) override {\n"
                "    return ::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, \"method $name$ not implemented\");\n"
                "  }\n",
                "name", method->name(), "params", params);
      }
      p.Print("};\n");
    }
    p.Print("\n}  // namespace $ns$\n\n#endif  // $g$\n", "ns", ns, "g", guard);
    return true;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  BaseGenerator generator;
  return pb::compiler::PluginMain(argc, argv, &generator);
}
