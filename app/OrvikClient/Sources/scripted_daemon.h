// ScriptedDaemon: an in-process gRPC server on a Unix socket that stands in
// for orvikd where a test needs chosen statuses or silence. It takes any
// method, records the request's bytes and answers as told per method: an
// empty response, a status, or nothing at all (the caller's deadline ends
// the call), or what a responder makes of the request.
#ifndef CORVANE_ORVIKCLIENT_SCRIPTED_DAEMON_H_
#define CORVANE_ORVIKCLIENT_SCRIPTED_DAEMON_H_

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::orvikclient {

class ScriptedDaemon {
 public:
  explicit ScriptedDaemon(const std::string& socket_path);
  ~ScriptedDaemon();

  // How to answer a method ("/corvane.v1.SessionService/CreateSession");
  // methods not told answer an empty response.
  void AnswerStatus(const std::string& method, grpc::Status status);
  void NeverAnswer(const std::string& method);

  struct Request {
    std::string method;
    std::string bytes;
  };
  std::vector<Request> requests() const;

  // Answers the methods not told otherwise: OK with the response's bytes
  // in *response, or a failed status. Runs on gRPC's threads.
  using Responder = std::function<grpc::Status(const Request& request, std::string* response)>;
  void AnswerWith(Responder responder);

 private:
  class Reactor;
  class Service;

  struct Answer {
    bool silent = false;
    grpc::Status status;
  };
  Answer AnswerFor(const std::string& method) const;
  void Record(Request r);
  grpc::Status Respond(const Request& request, std::string* response) const;

  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
  Responder responder_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_SCRIPTED_DAEMON_H_
