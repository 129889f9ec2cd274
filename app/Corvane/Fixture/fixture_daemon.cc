/*
 * Answers each call from the generated protobuf descriptors, with no code per method. The path
 * leads to a method descriptor, whose input type decodes the request for the log and whose output
 * type supplies an empty response. Answer can run on several threads at once, and they share only
 * the log, guarded by mu_.
 */
#include "app/Corvane/Fixture/fixture_daemon.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <memory>

#include "core/internal/strfmt/json.h"

namespace corvane::app {

namespace {

// "/corvane.v1.SessionService/SetViewed" -> its descriptor, or null.
const google::protobuf::MethodDescriptor* FindMethod(const std::string& path) {
  // The pool wants dots throughout: "/a.S/M" becomes "a.S.M".
  if (path.size() < 2 || path[0] != '/') return nullptr;
  std::string dotted = path.substr(1);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  return google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(dotted);
}

}  // namespace

FixtureDaemon::FixtureDaemon(const std::string& socket_path, const std::string& log_path)
    : log_(std::fopen(log_path.c_str(), "a"), &std::fclose), daemon_(socket_path) {
  daemon_.AnswerWith([this](const orvikclient::ScriptedDaemon::Request& request, std::string* response) {
    return Answer(request, response);
  });
}

grpc::Status FixtureDaemon::Answer(const orvikclient::ScriptedDaemon::Request& request, std::string* response) {
  const google::protobuf::MethodDescriptor* method = FindMethod(request.method);
  google::protobuf::MessageFactory* factory = google::protobuf::MessageFactory::generated_factory();
  // The quotes belong to the value, which goes into the line as JSON. It also stays for a known
  // method whose bytes do not parse or print; that call is still answered OK.
  std::string json = "\"unknown\"";
  if (method != nullptr) {
    std::unique_ptr<google::protobuf::Message> in(factory->GetPrototype(method->input_type())->New());
    std::string printed;
    if (in->ParseFromString(request.bytes) && google::protobuf::util::MessageToJsonString(*in, &printed).ok()) {
      json = printed;
    }
    *response = factory->GetPrototype(method->output_type())->SerializeAsString();
  }
  std::string line = "{\"method\":";
  strfmt::AppendJSONString(line, request.method);
  line += ",\"request\":" + json + "}\n";
  {
    // The line is complete before the lock is taken, and one locked write keeps concurrent calls
    // from mixing. The flush hands it to the system before Answer returns, so a reader need not
    // wait for the file to close.
    std::lock_guard lock(mu_);
    if (log_ != nullptr) {
      std::fwrite(line.data(), 1, line.size(), log_.get());
      std::fflush(log_.get());
    }
  }
  if (method == nullptr) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not in the fixture's API");
  return grpc::Status::OK;
}

}  // namespace corvane::app
