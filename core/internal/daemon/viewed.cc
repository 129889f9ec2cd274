/*
 * Keeps the owner's number in step with the viewed session by running the callers' functions under
 * the same lock that guards it.
 */
#include "core/internal/daemon/viewed.h"

namespace corvane::daemon {

errs::Error ViewedOwner::Set(const ctx::Context& ctx, uint64_t conn, const std::string& id,
                             const std::function<errs::Error()>& apply,
                             const std::function<std::string()>& current) {
  std::lock_guard lock(mu_);
  if (id.empty() && conn != 0 && conn != conn_ && setters_.contains(conn)) return {};
  errs::Error err = apply();
  // Judged by the value read back, not by err: if connection 2 fails to replace "s1" with "s2",
  // the owner stays 1.
  if (current() == id) {
    conn_ = 0;
    if (!id.empty() && !ctx.Done()) {
      conn_ = conn;
      if (conn != 0) setters_.insert(conn);
    }
  }
  return err;
}

void ViewedOwner::Move(const std::function<void()>& f) {
  std::lock_guard lock(mu_);
  f();
}

void ViewedOwner::Closed(uint64_t conn) {
  std::lock_guard lock(mu_);
  // Leaves conn_ alone; giving up ownership is the task of Ended.
  setters_.erase(conn);
}

void ViewedOwner::Ended(uint64_t conn, const std::function<void()>& clear) {
  std::lock_guard lock(mu_);
  if (conn == 0 || conn != conn_) return;
  conn_ = 0;
  clear();
}

uint64_t ViewedOwner::Owner() const {
  std::lock_guard lock(mu_);
  return conn_;
}

}  // namespace corvane::daemon
