/*
 * Works through a queue of hand-overs as a chain of asynchronous steps. RunNext takes up the front
 * Run, NextHost finds its next host with owners to read, ReadOwner fetches that host's tokens one
 * by one, and Send passes them on and returns to NextHost. Progress is kept in the front Run,
 * which is popped only once its hosts are used up.
 */
#include "app/Corvane/Settings/forge_token_sync.h"

#include <QPointer>

#include "app/Corvane/Settings/forge_log.h"

namespace corvane::settings {

namespace v1 = corvane::v1;

ForgeTokenSync::ForgeTokenSync(TokenStore& store, state::ForgeCommands& commands, QObject* parent)
    : QObject(parent), store_(store), commands_(commands) {}

// Unfinished hand-overs' futures are cancelled with their promises.
ForgeTokenSync::~ForgeTokenSync() = default;

// An empty list is not nullopt: a token host whose credentials all have an op_ref gives {}, and is
// still sent.
std::optional<std::vector<std::string>> ForgeTokenSync::OwnersToRead(const v1::ForgeHost& host) {
  switch (host.method()) {
    case v1::FORGE_METHOD_TOKENS: {
      std::vector<std::string> owners;
      for (const v1::ForgeCredential& c : host.credentials()) {
        if (c.op_ref().empty()) owners.push_back(c.owner());
      }
      return owners;
    }
    case v1::FORGE_METHOD_APP:
      return std::vector<std::string>{""};
    default:
      return std::nullopt;
  }
}

QFuture<void> ForgeTokenSync::Start(std::vector<v1::ForgeHost> hosts) {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QFuture<void> future = done->future();
  queue_.push_back(Run{.hosts = std::move(hosts), .done = std::move(done), .host = 0, .owners = {}, .tokens = {}});
  if (!running_) RunNext();
  return future;
}

void ForgeTokenSync::RunNext() {
  running_ = !queue_.empty();
  if (running_) NextHost();
}

// Starts at queue_.front().host, passing over hosts without owners to read.
void ForgeTokenSync::NextHost() {
  Run& run = queue_.front();
  while (run.host < run.hosts.size()) {
    std::optional<std::vector<std::string>> owners = OwnersToRead(run.hosts[run.host]);
    if (owners) {
      run.owners = std::move(*owners);
      run.tokens.clear();
      return ReadOwner(0);
    }
    ++run.host;
  }
  // finish() may run a caller's continuation that calls Start. As running_ is still true, that
  // call only queues behind this run.
  run.done->finish();
  queue_.pop_front();
  RunNext();
}

// Owners {"broken", "acme"}, the first read failing: i = 0 logs, i = 1 adds acme's token, i = 2
// equals the size and sends that one token.
void ForgeTokenSync::ReadOwner(size_t i) {
  Run& run = queue_.front();
  if (i == run.owners.size()) return Send();
  const std::string host = run.hosts[run.host].host();
  QPointer<ForgeTokenSync> self(this);
  store_.Token(host, run.owners[i]).then([self, host, i](errs::Result<std::optional<std::string>> token) {
    if (!self) return;
    // Still the same run: Start only appends, and nothing pops until the last host is done.
    Run& run = self->queue_.front();
    if (!token.ok()) {
      qCCritical(ForgeLog, "reading the token for %s failed: %s", host.c_str(), token.error().message().c_str());
    } else if (*token) {
      v1::ForgeToken& t = run.tokens.emplace_back();
      t.set_owner(run.owners[i]);
      t.set_token(std::move(**token));
    }
    self->ReadOwner(i + 1);
  });
}

void ForgeTokenSync::Send() {
  Run& run = queue_.front();
  const std::string host = run.hosts[run.host].host();
  std::vector<v1::ForgeToken> tokens = std::move(run.tokens);
  run.tokens.clear();
  QPointer<ForgeTokenSync> self(this);
  commands_.SetForgeTokens(host, tokens).then([self, host](errs::Error err) {
    if (!self) return;
    if (err) qCCritical(ForgeLog, "handing tokens for %s to orvikd failed: %s", host.c_str(), err.message().c_str());
    // Advances after a failure too; otherwise NextHost would send the same host again.
    ++self->queue_.front().host;
    self->NextHost();
  });
}

}  // namespace corvane::settings
