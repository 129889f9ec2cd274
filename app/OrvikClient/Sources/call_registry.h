// The calls in flight on one connection, so that closing it can cancel them.
//
// gRPC C++ has no way to close a channel: a connection that is closed
// cancels every call it still has (ClientContext::TryCancel) and refuses new
// ones. Thread-safe: calls end on gRPC's threads.
#ifndef CORVANE_ORVIKCLIENT_CALL_REGISTRY_H_
#define CORVANE_ORVIKCLIENT_CALL_REGISTRY_H_

#include <grpcpp/client_context.h>

#include <memory>
#include <mutex>
#include <set>

namespace corvane::orvikclient {

class CallRegistry {
 public:
  // Records a call about to start. False once the registry is closed: the
  // call must not start.
  bool Add(const std::shared_ptr<grpc::ClientContext>& call);
  // Forgets a call that has ended.
  void Remove(const std::shared_ptr<grpc::ClientContext>& call);
  // Refuses new calls and cancels those in flight. Idempotent.
  void Close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  bool closed_ = false;
  std::set<std::shared_ptr<grpc::ClientContext>> calls_;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_CALL_REGISTRY_H_
