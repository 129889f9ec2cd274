/*
 * Serves any gRPC method with scripted answers. Service makes one Reactor per call, which reads a
 * single request as raw bytes, records it and looks up the method's answer: silence, a failed
 * status, or a body that Respond may fill. The answers, the responder and the recorded requests
 * are shared between gRPC's threads and the owner's, so mu_ guards them. An answer has to be set
 * before the call it is meant for arrives.
 */
#include "app/OrvikClient/Sources/scripted_daemon.h"

namespace corvane::orvikclient {

class ScriptedDaemon::Reactor : public grpc::ServerGenericBidiReactor {
 public:
  Reactor(ScriptedDaemon* daemon, grpc::GenericCallbackServerContext* ctx) : daemon_(daemon), method_(ctx->method()) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) return FinishOnce(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
    std::vector<grpc::Slice> slices;
    std::string bytes;
    if (request_.Dump(&slices).ok()) {
      for (const grpc::Slice& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    Request request{method_, std::move(bytes)};
    // Recorded before any answer goes out, so a caller that has its answer also finds its request
    // in requests().
    daemon_->Record(request);
    Answer answer = daemon_->AnswerFor(method_);
    // The call stays open until OnCancel finishes it.
    if (answer.silent) return;  // until the caller gives up
    if (!answer.status.ok()) return FinishOnce(answer.status);
    std::string body;
    if (grpc::Status status = daemon_->Respond(request, &body); !status.ok()) return FinishOnce(status);
    grpc::Slice slice(body);
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWrite(&response_);
  }
  void OnWriteDone(bool) override { FinishOnce(grpc::Status::OK); }
  void OnCancel() override { FinishOnce(grpc::Status::CANCELLED); }
  // OnDone is the last reaction gRPC runs on a reactor, so the object can go here.
  void OnDone() override { delete this; }

 private:
  // OnCancel may run alongside the other reactions, and a call takes only one Finish; the first
  // status wins.
  void FinishOnce(const grpc::Status& status) {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    Finish(status);
  }

  ScriptedDaemon* daemon_;
  std::string method_;
  // Members, because both buffers must last until the read or write started on them has completed.
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::mutex mu_;
  bool finished_ = false;
};

class ScriptedDaemon::Service : public grpc::CallbackGenericService {
 public:
  explicit Service(ScriptedDaemon* daemon) : daemon_(daemon) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(daemon_, ctx);
  }

 private:
  ScriptedDaemon* daemon_;
};

ScriptedDaemon::ScriptedDaemon(const std::string& socket_path) : service_(std::make_unique<Service>(this)) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket_path, grpc::InsecureServerCredentials());
  builder.RegisterCallbackGenericService(service_.get());
  // The server holds service_ by bare pointer; server_ is declared after it and so is destroyed
  // first.
  server_ = builder.BuildAndStart();
}

ScriptedDaemon::~ScriptedDaemon() {
  // The deadline has already passed, so calls still open, such as silent ones, are cancelled
  // instead of waited for.
  if (server_) server_->Shutdown(std::chrono::system_clock::now());
}

void ScriptedDaemon::AnswerStatus(const std::string& method, grpc::Status status) {
  std::lock_guard lock(mu_);
  // Replaces an earlier AnswerStatus or NeverAnswer for the same method.
  answers_[method] = Answer{false, std::move(status)};
}

void ScriptedDaemon::NeverAnswer(const std::string& method) {
  std::lock_guard lock(mu_);
  answers_[method] = Answer{true, grpc::Status::OK};
}

std::vector<ScriptedDaemon::Request> ScriptedDaemon::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

ScriptedDaemon::Answer ScriptedDaemon::AnswerFor(const std::string& method) const {
  std::lock_guard lock(mu_);
  auto it = answers_.find(method);
  return it == answers_.end() ? Answer{} : it->second;
}

void ScriptedDaemon::AnswerWith(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

grpc::Status ScriptedDaemon::Respond(const Request& request, std::string* response) const {
  Responder responder;
  {
    std::lock_guard lock(mu_);
    // A method told to answer OK gets here too; its body stays empty and the responder is not
    // asked.
    if (answers_.count(request.method) != 0) return grpc::Status::OK;
    // Copied so that it runs without mu_ held; a responder that calls requests() would otherwise
    // deadlock.
    responder = responder_;
  }
  return responder ? responder(request, response) : grpc::Status::OK;
}

void ScriptedDaemon::Record(Request r) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(r));
}

}  // namespace corvane::orvikclient
