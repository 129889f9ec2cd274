/*
 * Answers reflection requests from a protobuf descriptor pool, one reactor object per stream. Each
 * request read goes through Answer, which fills one kind of response, and the next read starts
 * only after that response is written. Lookups that find nothing become error responses, so the
 * stream goes on. The streams share the service and its list of names, which a mutex guards.
 */
#include "core/internal/rpc/reflection/v1_service.h"

#include <google/protobuf/descriptor.pb.h>

#include <unordered_set>

#include "core/internal/rpc/gen/schemas.h"

namespace corvane::rpc::reflection {

namespace {

namespace pb = google::protobuf;
namespace v1 = grpc::reflection::v1;

// Choosing error_response in the message's oneof replaces any other answer already put in resp.
void Fail(V1Service::Response& resp, grpc::StatusCode code, std::string message) {
  v1::ErrorResponse* err = resp.mutable_error_response();
  err->set_error_code(code);
  err->set_error_message(std::move(message));
}

// Adds file and, depth first, every file it imports that is not in seen yet:
// a client needs them all to build the file's descriptor.
void AddFile(const pb::FileDescriptor* file, std::unordered_set<std::string>& seen, v1::FileDescriptorResponse* out) {
  // Marking a file before visiting its imports keeps a shared import to one copy. If A imports B
  // and C, and both import D, the output is A, B, D, C.
  if (!seen.insert(file->name()).second) return;
  pb::FileDescriptorProto proto;
  file->CopyTo(&proto);
  proto.SerializeToString(out->add_file_descriptor_proto());
  for (int i = 0; i < file->dependency_count(); ++i) AddFile(file->dependency(i), seen, out);
}

void AnswerFile(const pb::FileDescriptor* file, V1Service::Response& resp) {
  // A fresh set for each answer makes it complete by itself, even when an earlier answer on the
  // stream held the same files.
  std::unordered_set<std::string> seen;
  AddFile(file, seen, resp.mutable_file_descriptor_response());
}

// One stream: read a request, write its answer, read the next. A failed read
// is the client's end (or the call's cancellation), a failed write a client
// gone; either ends the call.
class Exchange final : public grpc::ServerBidiReactor<V1Service::Request, V1Service::Response> {
 public:
  // gRPC holds back operations started before the reactor is bound to its call, so the first read
  // can start in the constructor.
  explicit Exchange(const V1Service* service) : service_(service) { StartRead(&req_); }

  void OnReadDone(bool ok) override {
    if (!ok) return Finish(grpc::Status::OK);
    resp_ = service_->Answer(req_);
    // gRPC uses the response until OnWriteDone, so it lives in a member and not in a local. With
    // no read started meanwhile, req_ and resp_ are never overwritten while in use.
    StartWrite(&resp_);
  }

  void OnWriteDone(bool ok) override {
    if (!ok) return Finish(grpc::Status::OK);
    StartRead(&req_);
  }

  // The last callback of a call, after which gRPC no longer touches the reactor. It frees the
  // object made with new in ServerReflectionInfo.
  void OnDone() override { delete this; }

 private:
  // Not owned: the service must outlive every open stream.
  const V1Service* service_;
  V1Service::Request req_;
  V1Service::Response resp_;
};

}  // namespace

// Registering here as well as in Enable lets a service built on its own find the generated
// schemas.
V1Service::V1Service(const pb::DescriptorPool* pool) : pool_(pool) { rpcgen::RegisterSchemas(); }

void V1Service::SetServices(std::vector<std::string> names) {
  std::lock_guard lock(mu_);
  services_ = std::move(names);
}

grpc::ServerBidiReactor<V1Service::Request, V1Service::Response>* V1Service::ServerReflectionInfo(
    grpc::CallbackServerContext*) {
  return new Exchange(this);
}

V1Service::Response V1Service::Answer(const Request& req) const {
  Response resp;
  switch (req.message_request_case()) {
    case Request::kFileByFilename:
      if (const pb::FileDescriptor* file = pool_->FindFileByName(req.file_by_filename())) {
        AnswerFile(file, resp);
      } else {
        Fail(resp, grpc::StatusCode::NOT_FOUND, "File not found.");
      }
      break;

    case Request::kFileContainingSymbol:
      if (const pb::FileDescriptor* file = pool_->FindFileContainingSymbol(req.file_containing_symbol())) {
        AnswerFile(file, resp);
      } else {
        Fail(resp, grpc::StatusCode::NOT_FOUND, "Symbol not found.");
      }
      break;

    case Request::kFileContainingExtension: {
      const v1::ExtensionRequest& ext = req.file_containing_extension();
      const pb::Descriptor* type = pool_->FindMessageTypeByName(ext.containing_type());
      if (!type) {
        Fail(resp, grpc::StatusCode::NOT_FOUND, "Type not found.");
      } else if (const pb::FieldDescriptor* field = pool_->FindExtensionByNumber(type, ext.extension_number())) {
        // The file sent is the one that declares the extension, which may differ from the file of
        // the extended type.
        AnswerFile(field->file(), resp);
      } else {
        Fail(resp, grpc::StatusCode::NOT_FOUND, "Extension not found.");
      }
      break;
    }

    case Request::kAllExtensionNumbersOfType:
      if (const pb::Descriptor* type = pool_->FindMessageTypeByName(req.all_extension_numbers_of_type())) {
        std::vector<const pb::FieldDescriptor*> extensions;
        pool_->FindAllExtensions(type, &extensions);
        // Set even when extensions is empty, so a known type without extensions gets its name and
        // no numbers, not an error.
        v1::ExtensionNumberResponse* numbers = resp.mutable_all_extension_numbers_response();
        numbers->set_base_type_name(type->full_name());
        for (const pb::FieldDescriptor* field : extensions) numbers->add_extension_number(field->number());
      } else {
        Fail(resp, grpc::StatusCode::NOT_FOUND, "Type not found.");
      }
      break;

    case Request::kListServices: {
      std::lock_guard lock(mu_);
      // An unset list is an error, while a list set to empty gives a valid response with no
      // services.
      if (services_) {
        v1::ListServiceResponse* list = resp.mutable_list_services_response();
        for (const std::string& name : *services_) list->add_service()->set_name(name);
      } else {
        Fail(resp, grpc::StatusCode::NOT_FOUND, "Services not found.");
      }
      break;
    }

    default:
      // A kind of request from a newer client, or none at all.
      Fail(resp, grpc::StatusCode::UNIMPLEMENTED, "");
      break;
  }
  // Every answer, errors included, echoes the host and the whole request, so a client can match
  // the two.
  resp.set_valid_host(req.host());
  *resp.mutable_original_request() = req;
  return resp;
}

}  // namespace corvane::rpc::reflection
