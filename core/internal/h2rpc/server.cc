/*
 * Holds the handlers by path and owns the connections from Serve until they are reaped. Reap
 * queues a connection and a zero-delay timer erases it, so that a Conn is not destroyed under its
 * own running code. Shutdown and ReapNow both end in MaybeDone, which reports once when the last
 * connection has gone.
 */
#include "core/internal/h2rpc/server.h"

#include "core/internal/h2rpc/conn.h"

namespace corvane::h2rpc {

Server::Server(loop::Loop& loop, log::Logger logger, Limits limits)
    : loop_(loop), logger_(std::move(logger)), limits_(limits) {}

Server::~Server() {
  // Both timer callbacks capture this, so they must not fire once the server is gone.
  if (reap_timer_ != 0) loop_.Cancel(reap_timer_);
  if (grace_timer_ != 0) loop_.Cancel(grace_timer_);
  conns_.clear();
}

void Server::Handle(std::string path, Handler handler) { handlers_[std::move(path)] = std::move(handler); }

const Server::Handler* Server::Find(const std::string& path) const {
  auto it = handlers_.find(path);
  return it == handlers_.end() ? nullptr : &it->second;
}

void Server::Serve(sys::Fd fd) {
  if (shutting_down_) return;  // fd closes here
  auto conn = std::make_unique<Conn>(*this, std::move(fd));
  Conn* c = conn.get();
  // The map owns the connection before Start runs, so a Reap from within Start has an entry to
  // erase.
  conns_.emplace(c, std::move(conn));
  c->Start();
}

void Server::Shutdown(clock::Duration grace, std::function<void()> done) {
  if (shutting_down_) return;
  shutting_down_ = true;
  done_ = std::move(done);
  // Copied: a connection may close itself once told.
  std::vector<Conn*> conns;
  for (auto& [c, owned] : conns_) conns.push_back(c);
  for (Conn* c : conns) c->GoAway();
  grace_timer_ = loop_.After(grace, [this] {
    grace_timer_ = 0;
    std::vector<Conn*> conns;
    for (auto& [c, owned] : conns_) conns.push_back(c);
    for (Conn* c : conns) c->Abort({Code::kUnavailable, "server shutting down"});
  });
  MaybeDone();
}

void Server::Reap(Conn* conn) {
  dead_.push_back(conn);
  // One pending timer serves all the connections queued before it fires.
  if (reap_timer_ == 0) reap_timer_ = loop_.After(clock::Duration::zero(), [this] { ReapNow(); });
}

void Server::ReapNow() {
  reap_timer_ = 0;
  auto dead = std::move(dead_);
  dead_.clear();
  for (Conn* c : dead) conns_.erase(c);
  MaybeDone();
}

void Server::MaybeDone() {
  if (!shutting_down_ || !conns_.empty() || !dead_.empty() || !done_) return;
  if (grace_timer_ != 0) loop_.Cancel(grace_timer_);
  grace_timer_ = 0;
  // Emptied before the call, so that done runs once even if it leads back here.
  auto done = std::move(done_);
  done_ = nullptr;
  done();
}

}  // namespace corvane::h2rpc
