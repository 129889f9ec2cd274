#include "core/internal/daemon/call.h"

#include <grpcpp/server_context.h>
#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/server_interceptor.h>

#include <chrono>
#include <string>

#include "core/internal/daemon/server.h"
#include "core/internal/rpc/server.h"
#include "core/internal/rpc/status.h"
#include "core/internal/sync/worker_pool.h"

namespace corvane::daemon {

namespace {

constexpr char kUnparsedRequest[] = "request does not parse: text fields must be valid UTF-8";

// Counts one call as in flight from its start to its end, logs it, and
// refuses a request that does not parse as INVALID_ARGUMENT.
class CallInterceptor : public grpc::experimental::Interceptor {
 public:
  CallInterceptor(Server& s, std::string method)
      : s_(s), method_(std::move(method)), start_(std::chrono::steady_clock::now()), tracked_(s.Track()) {}

  ~CallInterceptor() override {
    s_.log.Debug("call", {{"method", method_},
                          {"code", rpc::CodeName(code_)},
                          {"duration", std::chrono::steady_clock::now() - start_}});
  }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    using grpc::experimental::InterceptionHookPoints;
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE) &&
        methods->GetRecvMessage() == nullptr) {
      unparsed_ = true;
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      // gRPC answers a request it cannot parse without a text, INTERNAL
      // (or UNIMPLEMENTED from a callback handler, whose own refusals always
      // carry one); for proto3 that is mostly a text field that is not UTF-8.
      grpc::Status status = methods->GetSendStatus();
      bool bare = status.error_message().empty() && (status.error_code() == grpc::StatusCode::INTERNAL ||
                                                     status.error_code() == grpc::StatusCode::UNIMPLEMENTED);
      if (unparsed_ && bare) {
        methods->ModifySendStatus(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kUnparsedRequest));
      }
      code_ = methods->GetSendStatus().error_code();
    }
    methods->Proceed();
  }

 private:
  Server& s_;
  const std::string method_;
  const std::chrono::steady_clock::time_point start_;
  // A call that ends without a status of its own was cut off.
  grpc::StatusCode code_ = grpc::StatusCode::CANCELLED;
  Server::Tracked tracked_;
  // A request message (or the end of a stream) came without a message.
  bool unparsed_ = false;
};

class CallInterceptorFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit CallInterceptorFactory(Server& s) : s_(s) {}

  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    return new CallInterceptor(s_, info->method() != nullptr ? info->method() : "");
  }

 private:
  Server& s_;
};

// One unary call: its handler runs on the worker pool; its context ends
// when gRPC cancels the call (OnCancel), at the client's deadline, and once
// the handler has returned.
class UnaryCall : public grpc::ServerUnaryReactor {
 public:
  UnaryCall(Server& s, grpc::CallbackServerContext* g, std::string_view method, Handler h)
      : s_(s),
        method_(method),
        h_(std::move(h)),
        call_(g->deadline() == std::chrono::system_clock::time_point::max()
                  ? ctx::WithCancel(ctx::Background())
                  : ctx::WithDeadline(ctx::Background(), clock::Time::FromTimePoint(g->deadline()))),
        conn_(s.rpc_server != nullptr ? s.rpc_server->Connection(*g) : 0) {}

  void Start() {
    if (s_.workers != nullptr && s_.workers->Post([this] { Run(); })) return;
    s_.log.Warn("call refused, every worker busy", {{"method", method_}});
    Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, kBusy));
  }

  // Runs the handler on this thread, for HandleInline.
  void StartHere() { Run(); }

  void OnCancel() override { call_.cancel(); }

  void OnDone() override {
    call_.cancel();
    delete this;
  }

  // Both reactions are short and never block, so gRPC runs them on the
  // thread that completes the call instead of handing them to its executor,
  // which at the user's thread limit may count a thread it failed to start
  // and strand what it queues for it.
  bool InternalInlineable() override { return true; }

 private:
  void Run() {
    Call c{call_.ctx, conn_};
    grpc::Status status = ToStatus(c.ctx, s_.log, method_, h_(c));
    // The call is over: whatever still hangs on its context ends with it.
    call_.cancel();
    // Last: the call may be gone as soon as this returns.
    Finish(std::move(status));
  }

  Server& s_;
  const std::string method_;
  const Handler h_;
  const ctx::Cancelable call_;
  const uint64_t conn_;
};

}  // namespace

grpc::ServerUnaryReactor* Handle(Server& s, grpc::CallbackServerContext* g, std::string_view method, Handler h) {
  auto* call = new UnaryCall(s, g, method, std::move(h));
  call->Start();
  return call;
}

grpc::ServerUnaryReactor* HandleInline(Server& s, grpc::CallbackServerContext* g, std::string_view method,
                                       Handler h) {
  auto* call = new UnaryCall(s, g, method, std::move(h));
  call->StartHere();
  return call;
}

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> CallInterceptor(Server& s) {
  return std::make_unique<CallInterceptorFactory>(s);
}

}  // namespace corvane::daemon
