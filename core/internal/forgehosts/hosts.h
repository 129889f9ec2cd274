// Hosts: the daemon's forge hosts. It keeps the configured hosts (stored),
// how each is reached (gh, tokens per owner, or one token the application
// keeps), the tokens handed over or read from 1Password (memory only), and
// a runtime record per host with its state and the sentence shown to the
// user. It hands out the forge client for a repository and turns the
// outcome of every forge call into the host's state.
//
//   forgehosts::Hosts hosts({.Context = daemon_ctx, .Store = &st, .Bus = &bus, .Env = env_fn});
//   if (errs::Error err = hosts.Load(ctx)) return errs::Wrap(err, "load forge hosts");
//   auto client = hosts.Forge(ctx, repo, /*interactive=*/true);
//   hosts.Report(repo, result.error(), login);
//
// Every change goes through one commit: it runs the change (store write,
// memory), builds the host list and publishes it as forge_hosts_changed
// when it differs from the last one in more than the check times. Commits
// are serialised; a lock guards memory and is never held across a store
// call, a program run, a network call or a publication. No token is ever
// written to the store, an event or a log line. Thread-safe.
#ifndef CORVANE_FORGEHOSTS_HOSTS_H_
#define CORVANE_FORGEHOSTS_HOSTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/events/bus.h"
#include "core/internal/forge/types.h"
#include "core/internal/forgehosts/errors.h"
#include "core/internal/github/client.h"
#include "core/internal/github/http.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/shellenv/env.h"
#include "core/internal/store/rows.h"
#include "core/internal/store/store.h"
#include "core/internal/sync/wait_group.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::forgehosts {

// A gh check is trusted this long.
inline constexpr clock::Duration kGHAuthTTL = std::chrono::minutes(5);
// A failed or refused 1Password read blocks new reads of that owner this long.
inline constexpr clock::Duration kOpRetryAfter = std::chrono::minutes(5);
// One token verification lasts at most this long.
inline constexpr clock::Duration kVerifyTimeout = std::chrono::seconds(20);

struct Config {
  // The daemon's own context: verifications end with it.
  ctx::Context Context{};
  log::Logger Log{};
  store::Store* Store = nullptr;
  events::Bus* Bus = nullptr;
  // The daemon's current captured login environment.
  std::function<shellenv::Env()> Env{};
  std::string Version{};
  // Given to HTTPS transports; empty: the transport's default.
  std::shared_ptr<github::HttpClient> HTTPClient{};
  // The API root of every HTTPS transport in place of the derived one; for
  // tests only.
  std::string BaseURL{};
  // Runs the verifications on its workers; without it none starts.
  loop::TaskLoop* Tasks = nullptr;
};

class Hosts {
 public:
  explicit Hosts(Config cfg);
  // Waits for running verifications.
  ~Hosts();
  Hosts(const Hosts&) = delete;
  Hosts& operator=(const Hosts&) = delete;

  // Reads every stored host; publishes nothing. Store errors come back.
  errs::Error Load(const ctx::Context& ctx);

  // The hosts sorted by name, with the public GitHub host as a NOT_SET_UP
  // placeholder when it is not configured. Never publishes.
  std::vector<v1::ForgeHost> List();

  // Adds or replaces a host (ErrInvalid for a refused request) and returns
  // it as now listed. Changing kind or method forgets the host's memory;
  // changing only credentials keeps the tokens of owners that remain.
  errs::Result<v1::ForgeHost> Set(const ctx::Context& ctx, const v1::SetForgeHostRequest& req);

  // Forgets a host; "store: not found" when it is not configured.
  errs::Error Remove(const ctx::Context& ctx, const std::string& host);

  // Replaces the tokens the application keeps for a host's credentials
  // without a reference and, for the tokens method, starts verifying the
  // first changed one. Nothing changes on any error (ErrInvalid).
  errs::Error SetTokens(const std::string& host, const std::vector<v1::ForgeToken>& tokens);

  // The client for a repository. Errors wrap forge::ErrNoCredential,
  // forge::ErrToolMissing or forge::ErrUnauthorized.
  errs::Result<std::shared_ptr<forge::Forge>> Forge(const ctx::Context& ctx, const forge::Repo& repo,
                                                    bool interactive);

  // Records the outcome of a call made with a client from Forge; login,
  // when not empty, is the account the forge named.
  void Report(const forge::Repo& repo, const errs::Error& err, const std::string& login);

  // Lets the next request read the host's refused 1Password references again.
  void ForgetRefusals(const std::string& host);

  // Whether a device sign-in may target host (normalised): the public
  // GitHub host, or one configured with the kind "github".
  bool IsGitHubHost(const std::string& host);

  // Blocks until no verification runs; the daemon calls it once its
  // context has ended.
  void Wait();

 private:
  struct Runtime;
  struct Verification {
    uint64_t gen = 0;
    ctx::CancelFunc cancel;
  };
  struct Cred {
    std::string owner;
    std::string ref;
  };

  using Change = std::function<errs::Error()>;
  errs::Error Commit(const Change& change);

  std::vector<v1::ForgeHost> ListLocked();
  v1::ForgeHost ProtoLocked(const store::ForgeHost& h);
  Runtime& RuntimeLocked(const std::string& host);
  std::vector<Cred> CredentialsLocked(const store::ForgeHost& h) const;
  const Cred* PickLocked(const store::ForgeHost& h, const std::string& owner, std::vector<Cred>* creds) const;
  bool TokenLocked(const std::string& host, const Cred& c, std::string* token) const;
  void ForgetLocked(const std::string& host);
  void PruneTokensLocked(const store::ForgeHost& h);
  void RecordErrorLocked(const std::string& host, Runtime& rt, const std::string& owner, const errs::Error& err,
                         const store::ForgeHost& h);
  void VerifyLocked(const std::string& host, const std::string& owner, const std::string& token);
  void Verify(const ctx::Context& ctx, const std::string& host, const std::string& owner, const std::string& token,
              uint64_t gen);
  std::shared_ptr<github::Transport> HTTPS(const std::string& host, std::function<std::pair<std::string, bool>()> token);

  errs::Result<std::shared_ptr<forge::Forge>> GHForge(const ctx::Context& ctx, const std::string& host);
  errs::Error Resolve(const ctx::Context& ctx, const std::string& host, const std::string& owner,
                      const std::string& ref, bool interactive);
  errs::Error MayReadLocked(const std::string& host, const std::string& owner, bool interactive);
  bool LoadedLocked(const std::string& host, const std::string& owner) const;

  Config cfg_;
  std::mutex pub_mu_;                      // held for a whole commit
  std::vector<v1::ForgeHost> published_;   // guarded by pub_mu_
  std::mutex op_mu_;                       // one 1Password read at a time

  std::mutex mu_;
  std::map<std::string, store::ForgeHost> hosts_;                       // guarded by mu_
  std::map<std::string, std::map<std::string, std::string>> keychain_;  // guarded by mu_
  std::map<std::string, std::map<std::string, std::string>> resolved_;  // guarded by mu_
  std::map<std::string, std::unique_ptr<Runtime>> runtime_;             // guarded by mu_
  std::map<std::string, std::shared_ptr<github::Client>> clients_;      // guarded by mu_
  std::map<std::string, Verification> verifies_;                        // guarded by mu_
  uint64_t verify_gen_ = 0;                                             // guarded by mu_
  sync::WaitGroup verifying_;
};

}  // namespace corvane::forgehosts

#endif  // CORVANE_FORGEHOSTS_HOSTS_H_
