#include "core/internal/daemon/server.h"

namespace corvane::daemon {

server::tracked::tracked(server* s) : s_(s) {
  s_->inflight.Add();
  s_->active.fetch_add(1);
}

server::tracked::~tracked() {
  if (s_ == nullptr) return;
  s_->active.fetch_sub(1);
  s_->inflight.Done();
}

}  // namespace corvane::daemon
