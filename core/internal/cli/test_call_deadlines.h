// For the command tests: a server interceptor that notes, for every call
// the server receives, its method and whether the client gave it a
// deadline (grpc-timeout).
//
//   CallDeadlines deadlines;
//   server.AddInterceptor(deadlines.Interceptor());
//   ...
//   EXPECT_EQ(deadlines.WithDeadline(), std::vector<std::string>{});
#ifndef CORVANE_CLI_TEST_CALL_DEADLINES_H_
#define CORVANE_CLI_TEST_CALL_DEADLINES_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::cli::testing {

class CallDeadlines {
 public:
  // The interceptor for rpc::Server::AddInterceptor; this object must
  // outlive the server.
  std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> Interceptor() {
    return std::make_unique<Factory>(*this);
  }

  // The methods of the calls received so far, in the order they came.
  std::vector<std::string> Methods() const {
    std::lock_guard lock(mu_);
    return methods_;
  }
  // The methods of those that came with a deadline.
  std::vector<std::string> WithDeadline() const {
    std::lock_guard lock(mu_);
    return limited_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    methods_.clear();
    limited_.clear();
  }

 private:
  class Pass : public grpc::experimental::Interceptor {
   public:
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override { methods->Proceed(); }
  };

  class Factory : public grpc::experimental::ServerInterceptorFactoryInterface {
   public:
    explicit Factory(CallDeadlines& d) : d_(d) {}
    grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
      const std::string method = info->method() != nullptr ? info->method() : "";
      const bool limited = info->server_context()->deadline() != std::chrono::system_clock::time_point::max();
      std::lock_guard lock(d_.mu_);
      d_.methods_.push_back(method);
      if (limited) d_.limited_.push_back(method);
      return new Pass;
    }

   private:
    CallDeadlines& d_;
  };

  mutable std::mutex mu_;
  std::vector<std::string> methods_;
  std::vector<std::string> limited_;
};

}  // namespace corvane::cli::testing

#endif  // CORVANE_CLI_TEST_CALL_DEADLINES_H_
