/*
 * Forwards a call handle's operations to its connection. Sending and finishing check that the call
 * is still open, pass their work on and then flush the connection. The remaining methods accept a
 * handle without state.
 */
#include "core/internal/h2rpc/call.h"

#include "core/internal/h2rpc/conn.h"

namespace corvane::h2rpc {

bool Call::Send(std::string_view message) {
  if (Ended()) return false;
  Conn* conn = state_->conn;
  conn->Send(*state_, message);
  conn->Flush();
  return true;
}

void Call::Finish(Status status) {
  if (Ended()) return;
  // Read first, so that the flush does not depend on what Finish leaves in state_->conn.
  Conn* conn = state_->conn;
  conn->Finish(*state_, std::move(status));
  conn->Flush();
}

void Call::FinishNow(Status status) {
  if (Ended()) return;
  // Has to precede Finish, which sends the status after whatever is still queued.
  state_->Discard();
  Finish(std::move(status));
}

void Call::Reply(std::string_view message) {
  if (Send(message)) Finish();
}

void Call::OnCancel(std::function<void()> f) {
  if (state_) state_->on_cancel = std::move(f);
}

size_t Call::Pending() const { return state_ ? state_->Pending() : 0; }

void Call::OnDrain(std::function<void()> f) {
  if (state_) state_->on_drain = std::move(f);
}

bool Call::Ended() const { return !state_ || state_->ended || state_->conn == nullptr; }

const std::string& Call::Method() const {
  static const std::string none;
  return state_ ? state_->path : none;
}

}  // namespace corvane::h2rpc
