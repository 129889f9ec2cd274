#include "app/OrvikClient/Sources/call_registry.h"

#include <vector>

namespace corvane::orvikclient {

bool CallRegistry::Add(const std::shared_ptr<grpc::ClientContext>& call) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  calls_.insert(call);
  return true;
}

void CallRegistry::Remove(const std::shared_ptr<grpc::ClientContext>& call) {
  std::lock_guard lock(mu_);
  calls_.erase(call);
}

void CallRegistry::Close() {
  std::vector<std::shared_ptr<grpc::ClientContext>> calls;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    calls.assign(calls_.begin(), calls_.end());
  }
  // Outside the lock: a cancelled call may end on this very thread and
  // remove itself.
  for (const auto& call : calls) call->TryCancel();
}

bool CallRegistry::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace corvane::orvikclient
