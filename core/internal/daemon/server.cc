#include "core/internal/daemon/server.h"

#include "core/internal/daemon/idle.h"

namespace corvane::daemon {

Server::Tracked::Tracked(Server* s) : s_(s) {
  s_->inflight.Add();
  s_->active.fetch_add(1);
}

Server::Tracked::~Tracked() {
  if (s_ == nullptr) return;
  if (s_->active.fetch_sub(1) == 1 && s_->idle != nullptr) s_->idle->Changed();
  s_->inflight.Done();
}

}  // namespace corvane::daemon
