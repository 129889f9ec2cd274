// The client for a repository (gh checks, 1Password reads, cached HTTPS
// clients), the outcome of forge calls, and token verification.
#include <algorithm>

#include "core/internal/forge/errors.h"
#include "core/internal/forgehosts/hosts.h"
#include "core/internal/forgehosts/programs.h"
#include "core/internal/forgehosts/runtime_internal.h"
#include "core/internal/forgehosts/validate.h"
#include "core/internal/github/gh_transport.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::forgehosts {
namespace {

// A scope the token must have, with the granted scopes that satisfy it; any one of them is enough.
struct RequiredScope {
  std::string_view name;
  std::vector<std::string_view> covered_by;
};

// Lists the required scopes a classic token lacks, under the name the user should grant. Granted
// {"repo", "write:org"} gives an empty list, since write:org covers read:org; granted {"repo"}
// gives {"read:org"}.
std::vector<std::string> MissingScopes(const github::Account& account) {
  static const RequiredScope kRequired[] = {
      {"repo", {"repo"}},
      {"read:org", {"read:org", "write:org", "admin:org"}},
  };
  std::vector<std::string> missing;
  // Other kinds of token are not judged by scopes, so nothing is reported missing for them.
  if (!account.classic_token) return missing;
  for (const RequiredScope& r : kRequired) {
    bool covered = std::any_of(r.covered_by.begin(), r.covered_by.end(), [&](std::string_view s) {
      return std::find(account.scopes.begin(), account.scopes.end(), s) != account.scopes.end();
    });
    if (!covered) missing.emplace_back(r.name);
  }
  return missing;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& s : items) {
    // The separator goes in only once there is text before it, so {"repo", "read:org"} with ", "
    // gives "repo, read:org" and an empty list gives "".
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// gh with the daemon's environment as it is at each run.
class CurrentEnvGH : public github::Transport {
 public:
  CurrentEnvGH(std::string host, std::string bin, std::function<shellenv::Env()> env)
      : host_(std::move(host)), bin_(std::move(bin)), env_(std::move(env)) {}

  errs::Result<github::Reply> GraphQL(const ctx::Context& ctx, const std::string& document,
                                      const github::Variables& variables) override {
    return Current().GraphQL(ctx, document, variables);
  }
  errs::Result<github::Reply> REST(const ctx::Context& ctx, const std::string& path) override {
    return Current().REST(ctx, path);
  }

 private:
  // Builds a new transport for each call, which is what makes env_() run again; a stored transport
  // would keep the environment of its creation.
  github::GHTransport Current() const { return github::GHTransport({.host = host_, .env = env_(), .bin = bin_}); }

  std::string host_;
  std::string bin_;
  std::function<shellenv::Env()> env_;
};

// A passed deadline counts as cancelled too: Report treats both as saying nothing about the host.
bool Cancelled(const errs::Error& err) {
  return errs::Is(err, ctx::ErrCanceled) || errs::Is(err, ctx::ErrDeadlineExceeded);
}

}  // namespace

// Picks the credential for the repository's owner, loads it if it is a 1Password reference, and
// returns the cached client for that host and credential. mu_ is taken in separate short sections,
// because GHForge and Resolve take it themselves and run programs in between.
errs::Result<std::shared_ptr<forge::Forge>> Hosts::Forge(const ctx::Context& ctx, const forge::Repo& repo,
                                                         bool interactive) {
  const std::string host = strfmt::Lower(repo.host);
  store::ForgeHost h;
  {
    std::lock_guard lock(mu_);
    auto found = hosts_.find(host);
    if (found == hosts_.end()) return errs::Errorf("{}: {} is not set up", forge::ErrNoCredential, host);
    // A copy, as the entry may be changed or removed once the lock is released.
    h = found->second;
  }
  if (h.Kind != "github") return errs::Errorf("{}: {} forges are not supported yet", forge::ErrNoCredential, h.Kind);
  if (h.Method == "gh") return GHForge(ctx, host);

  Cred cred;
  {
    std::lock_guard lock(mu_);
    std::vector<Cred> creds = CredentialsLocked(h);
    const Cred* picked = PickLocked(h, repo.owner, &creds);
    if (picked == nullptr) {
      return errs::Errorf("{}: no credential on {} for {}", forge::ErrNoCredential, host, repo.owner);
    }
    // Copied out before the local list that was handed to PickLocked goes away.
    cred = *picked;
  }
  if (!cred.ref.empty()) {
    // Passes the credential's own owner, not repo.owner: loaded values and failure times are kept
    // under the credential's owner.
    if (errs::Error err = Resolve(ctx, host, cred.owner, cred.ref, interactive)) return err;
  }

  std::lock_guard lock(mu_);
  std::string token;
  // Only checks that a token is there at this moment, so the caller gets ErrNoCredential now and
  // not at the first request. The value read here is not handed to the client.
  if (!TokenLocked(host, cred, &token)) {
    return errs::Errorf("{}: the {} credential on {} is not loaded", forge::ErrNoCredential, OwnerLabel(cred.owner),
                        host);
  }
  // The NUL keeps host and owner apart in the key, so "ab" with "c" and "a" with "bc" cannot meet.
  // The reference is into the map, so the assignment below fills the cache.
  std::shared_ptr<github::Client>& client = clients_[host + '\0' + cred.owner];
  if (!client) {
    // Asks at every request, so a token handed over later is used and a
    // dropped one is no longer sent.
    auto token_fn = [this, host, cred]() -> std::pair<std::string, bool> {
      // Runs at request time and takes mu_ itself, so a request through this client must not be
      // sent while holding mu_. The captured this also means the client must not send after the
      // Hosts object is gone.
      std::lock_guard inner(mu_);
      std::string t;
      bool found = TokenLocked(host, cred, &t);
      return {t, found};
    };
    client = std::make_shared<github::Client>(HTTPS(host, std::move(token_fn)), host);
  }
  return std::shared_ptr<forge::Forge>(client);
}

// Returns the client that goes through gh, after making sure gh is installed and signed in to the
// host. The answer of that check is remembered in the host's Runtime for kGHAuthTTL; within that
// time the stored state alone decides.
errs::Result<std::shared_ptr<forge::Forge>> Hosts::GHForge(const ctx::Context& ctx, const std::string& host) {
  v1::ForgeHostState state;
  bool fresh;
  {
    std::lock_guard lock(mu_);
    Runtime& rt = RuntimeLocked(host);
    // A zero gh_auth_at means no valid check: either none was made yet or RecordErrorLocked reset
    // it after a refusal.
    fresh = !rt.gh_auth_at.IsZero() && clock::Now().Sub(rt.gh_auth_at) < kGHAuthTTL;
    state = rt.state;
  }
  if (!fresh) {
    // gh is run without mu_, so a slow program does not block the other users of the host table.
    const shellenv::Env env = cfg_.Env();
    const std::string bin = LookPathIn("gh", env);
    auto version = github::GHVersion(ctx, bin, env);
    const bool missing = !version.ok() && errs::Is(version.error(), forge::ErrToolMissing);
    const bool signed_in = version.ok() && github::GHAuthOK(ctx, bin, host, env);
    // Must come before the commit: a check cut short would look like a signed-out gh and be
    // remembered as such for kGHAuthTTL.
    if (ctx.Done()) return ctx.Err();
    errs::Error err = Commit([&]() -> errs::Error {
      std::lock_guard lock(mu_);
      // The host may have been removed while gh ran; then no runtime state is recorded for it.
      if (!hosts_.contains(host)) return {};
      Runtime& rt = RuntimeLocked(host);
      rt.gh_auth_at = clock::Now();
      rt.gh_version = version.ok() ? *version : "";
      if (missing) {
        rt.state = v1::FORGE_HOST_STATE_GH_MISSING;
        rt.detail = "The GitHub CLI (gh) is not installed.";
      } else if (signed_in) {
        // Clears only the two states this check itself can disprove. Another one, such as
        // RATE_LIMITED, came from a forge answer and stays until a later report replaces it.
        if (rt.state == v1::FORGE_HOST_STATE_GH_MISSING || rt.state == v1::FORGE_HOST_STATE_SIGNED_OUT) {
          rt.state = v1::FORGE_HOST_STATE_UNSPECIFIED;
          rt.detail.clear();
        }
      } else {
        rt.state = v1::FORGE_HOST_STATE_SIGNED_OUT;
        rt.detail = "gh is not signed in to " + host + ".";
      }
      state = rt.state;
      return {};
    });
    if (err) return err;
  }
  if (state == v1::FORGE_HOST_STATE_GH_MISSING) return errs::Errorf("{}: gh is not installed", forge::ErrToolMissing);
  if (state == v1::FORGE_HOST_STATE_SIGNED_OUT) {
    return errs::Errorf("{}: gh is not signed in to {}", forge::ErrUnauthorized, host);
  }
  std::lock_guard lock(mu_);
  // The owner part of the key is empty, because the gh sign-in is checked per host and not per
  // owner.
  std::shared_ptr<github::Client>& client = clients_[host + '\0'];
  if (!client) {
    client = std::make_shared<github::Client>(
        std::make_shared<CurrentEnvGH>(host, LookPathIn("gh", cfg_.Env()), cfg_.Env), host);
  }
  return std::shared_ptr<forge::Forge>(client);
}

// Tells whether Resolve may go on; needs mu_ held. No error means either that the value is already
// loaded or that it may be read now, so the caller must still ask LoadedLocked. A call that is not
// interactive gets an error and never leads to a 1Password read.
errs::Error Hosts::MayReadLocked(const std::string& host, const std::string& owner, bool interactive) {
  if (LoadedLocked(host, owner)) return {};
  if (!interactive) {
    return errs::Errorf("{}: the {} credential on {} is read from 1Password on the next refresh",
                        forge::ErrNoCredential, OwnerLabel(owner), host);
  }
  Runtime& rt = RuntimeLocked(host);
  auto failed = rt.op_failed_at.find(owner);
  // After a failed read, even interactive calls are refused until kOpRetryAfter has passed, so
  // that repeated refreshes do not start op each time.
  if (failed != rt.op_failed_at.end() && clock::Now().Sub(failed->second) < kOpRetryAfter) {
    return errs::Errorf("{}: the {} credential on {} failed recently; refresh to read it from 1Password again",
                        forge::ErrNoCredential, OwnerLabel(owner), host);
  }
  return {};
}

// Reads a 1Password reference and stores the value in resolved_, where it counts as loaded for
// later calls. op_mu_ is taken before mu_ and held over the whole read, while mu_ is free during
// it; keep that order to avoid a deadlock.
errs::Error Hosts::Resolve(const ctx::Context& ctx, const std::string& host, const std::string& owner,
                           const std::string& ref, bool interactive) {
  {
    std::lock_guard lock(mu_);
    if (errs::Error err = MayReadLocked(host, owner, interactive)) return err;
    if (LoadedLocked(host, owner)) return {};
  }
  // One read at a time: a second request for the same reference finds the
  // value once the first is done.
  std::lock_guard op(op_mu_);
  {
    std::lock_guard lock(mu_);
    // Both tests are repeated because another call may have finished while this one waited for
    // op_mu_. If that read worked, the value is used; if it failed, its fresh op_failed_at stops
    // this call from reading again.
    if (errs::Error err = MayReadLocked(host, owner, interactive)) return err;
    if (LoadedLocked(host, owner)) return {};
  }
  auto value = OpRead(ctx, ref, cfg_.Env());
  // A cancelled read is dropped before the commit, so it neither marks the host signed out nor
  // starts the kOpRetryAfter wait.
  if (ctx.Done()) return ctx.Err();

  // The outcome is this call's error, but a failed read still changes the
  // host's state, which must be published.
  errs::Error outcome;
  errs::Error err = Commit([&]() -> errs::Error {
    std::lock_guard lock(mu_);
    auto h = hosts_.find(host);
    const Cred* picked = nullptr;
    std::vector<Cred> creds;
    if (h != hosts_.end()) {
      creds = CredentialsLocked(h->second);
      picked = PickLocked(h->second, owner, &creds);
    }
    // The configuration may have changed during the read. The value is kept only if the same owner
    // still leads to the same credential and reference; otherwise it would be stored for a
    // credential it does not belong to.
    if (picked == nullptr || picked->owner != owner || picked->ref != ref) {
      outcome = errs::Errorf("{}: the {} credential on {} changed", forge::ErrNoCredential, OwnerLabel(owner), host);
      return {};
    }
    Runtime& rt = RuntimeLocked(host);
    if (!value.ok()) {
      cfg_.Log.Warn("op read failed", {{"host", host}, {"owner", owner}, {"err", value.error()}});
      rt.op_failed_at[owner] = clock::Now();
      rt.state = v1::FORGE_HOST_STATE_SIGNED_OUT;
      rt.detail = "1Password could not read the reference for the " + OwnerLabel(owner) + " credential.";
      outcome = errs::Errorf("{}: reading the {} credential on {} from 1Password failed", forge::ErrNoCredential,
                             OwnerLabel(owner), host);
      return {};
    }
    rt.op_failed_at.erase(owner);
    // Only a signed-out state is lifted by a successful read. Whether the forge accepts the token
    // is not known yet, hence UNSPECIFIED and not OK.
    if (rt.state == v1::FORGE_HOST_STATE_SIGNED_OUT) {
      rt.state = v1::FORGE_HOST_STATE_UNSPECIFIED;
      rt.detail.clear();
    }
    resolved_[host][owner] = *value;
    return {};
  });
  // A failed commit takes precedence; otherwise outcome holds the reason, or is empty when the
  // value is loaded.
  return err ? err : outcome;
}

// Records the outcome of a forge call in the host's runtime state; an empty err means success. The
// credential is picked again from the repository's owner, so the state and expiry are booked under
// the same owner that Forge used, provided the configuration has not changed.
void Hosts::Report(const forge::Repo& repo, const errs::Error& err, const std::string& login) {
  const std::string host = strfmt::Lower(repo.host);
  // These errors do not describe the health of the host or its token, so the previous state and
  // checked_at stay as they are.
  if (err && (Cancelled(err) || errs::Is(err, forge::ErrStacksDisabled) || errs::Is(err, forge::ErrNoCredential))) {
    return;
  }
  (void)Commit([&]() -> errs::Error {
    std::lock_guard lock(mu_);
    auto h = hosts_.find(host);
    if (h == hosts_.end()) return {};
    Runtime& rt = RuntimeLocked(host);
    rt.checked_at = clock::Now();
    std::string owner;
    if (h->second.Method != "gh") {
      std::vector<Cred> creds = CredentialsLocked(h->second);
      if (const Cred* picked = PickLocked(h->second, repo.owner, &creds)) {
        owner = picked->owner;
        auto client = clients_.find(host + '\0' + owner);
        // A zero time means the client knows no expiry; an earlier recorded one is then kept.
        if (client != clients_.end() && !client->second->TokenExpires().IsZero()) {
          rt.expires[owner] = client->second->TokenExpires();
        }
      }
    }
    if (err) {
      RecordErrorLocked(host, rt, owner, err, h->second);
      return {};
    }
    rt.state = v1::FORGE_HOST_STATE_OK;
    rt.detail.clear();
    rt.rate_until = clock::Time();
    // A caller without a login passes an empty one, which must not wipe the name already known.
    if (!login.empty()) rt.login = login;
    return {};
  });
}

// Turns an error into the state and detail text of the host; needs mu_ held. The first matching
// sentinel wins, and an error that matches none leaves the state unchanged.
void Hosts::RecordErrorLocked(const std::string& host, Runtime& rt, const std::string& owner,
                              const errs::Error& err, const store::ForgeHost& h) {
  if (errs::Is(err, forge::ErrUnauthorized)) {
    if (h.Method == "gh") {
      // Zeroing the time makes GHForge run its check again at the next call instead of trusting
      // the remembered one. If the host is already signed out the time stays, so the check is not
      // repeated before kGHAuthTTL ends.
      if (rt.state != v1::FORGE_HOST_STATE_SIGNED_OUT) rt.gh_auth_at = clock::Time();
      rt.state = v1::FORGE_HOST_STATE_SIGNED_OUT;
      rt.detail = "gh is not signed in to " + host + ".";
      return;
    }
    rt.state = v1::FORGE_HOST_STATE_TOKEN_EXPIRED;
    rt.detail = "The " + OwnerLabel(owner) + " token was refused; it may have expired or been revoked.";
    auto held = resolved_.find(host);
    // A refused value read from 1Password is dropped so it must be read anew, and the wait of
    // kOpRetryAfter keeps that from happening at once. erase returns 0 when no such value was
    // held, and then no wait starts.
    if (held != resolved_.end() && held->second.erase(owner) > 0) rt.op_failed_at[owner] = clock::Now();
  } else if (errs::Is(err, forge::ErrMissingPermission)) {
    rt.state = v1::FORGE_HOST_STATE_MISSING_PERMISSION;
    rt.detail = "The " + OwnerLabel(owner) + " token lacks a permission needed to read pull requests.";
  } else if (errs::Is(err, forge::ErrOrgNotApproved)) {
    rt.state = v1::FORGE_HOST_STATE_ORG_NOT_APPROVED;
    rt.detail = "The organization has not approved access (SSO or app installation).";
  } else if (errs::Is(err, forge::ErrOffline)) {
    rt.state = v1::FORGE_HOST_STATE_OFFLINE;
    rt.detail = host + " is unreachable.";
  } else if (errs::Is(err, forge::ErrToolMissing)) {
    rt.state = v1::FORGE_HOST_STATE_GH_MISSING;
    rt.detail = "The GitHub CLI (gh) is not installed.";
  } else if (const forge::RateLimitedError* limit = forge::RateLimitOf(err)) {
    rt.state = v1::FORGE_HOST_STATE_RATE_LIMITED;
    rt.detail.clear();
    rt.rate_until = limit->until;
  }
}

// Starts the check of a newly handed-over token in the background; needs mu_ held. The context
// comes from cfg_.Context, so the check does not end with the request that brought the token.
void Hosts::VerifyLocked(const std::string& host, const std::string& owner, const std::string& token) {
  if (auto running = verifies_.find(host); running != verifies_.end()) running->second.cancel();
  // The number tells a replaced task from the current one, since cancelling does not stop it at
  // once. With a first token at 1 and a second at 2, the first task finds 2 in verifies_ and
  // leaves without touching anything.
  const uint64_t gen = ++verify_gen_;
  auto [vctx, cancel] = ctx::WithTimeout(cfg_.Context, kVerifyTimeout);
  verifies_[host] = Verification{gen, cancel};
  // Counted before the task can start, and matched by exactly one Done: in the task, or below when
  // it did not start.
  verifying_.Add();
  // One task per handed-over token, at most one live per host: a newer
  // one cancels it. It waits on the network, so it runs on a worker.
  bool started = cfg_.Tasks != nullptr && cfg_.Tasks->Offload([this, vctx = vctx, cancel = cancel, host, owner, token, gen] {
    Verify(vctx, host, owner, token, gen);
    cancel();
    verifying_.Done();
  });
  if (!started) {
    cfg_.Log.Warn("forge token verification could not start", {{"host", host}});
    verifies_.erase(host);
    cancel();
    verifying_.Done();
  }
}

// Asks the forge for the token's account and records the result, unless the token was replaced or
// removed meanwhile. It uses a client of its own with the token fixed, so the answer belongs to
// this token whatever the keychain holds by then.
void Hosts::Verify(const ctx::Context& vctx, const std::string& host, const std::string& owner,
                   const std::string& token, uint64_t gen) {
  github::Client client(HTTPS(host, [token] { return std::pair<std::string, bool>(token, true); }), host);
  auto account = client.FetchAccount(vctx);
  (void)Commit([&]() -> errs::Error {
    std::lock_guard lock(mu_);
    auto v = verifies_.find(host);
    if (v == verifies_.end() || v->second.gen != gen) return {};
    verifies_.erase(v);
    auto h = hosts_.find(host);
    if (h == hosts_.end() || h->second.Method != "tokens") return {};
    auto held = keychain_.find(host);
    if (held == keychain_.end()) return {};
    auto t = held->second.find(owner);
    // The same token must still be the one held for this owner; otherwise its login, expiry or
    // error would be shown for another token.
    if (t == held->second.end() || t->second != token) return {};
    // Running out of time or being cancelled proves nothing about the token, so the host's state
    // is left alone. An account that did arrive is still used.
    if (!account.ok() && vctx.Done()) {
      cfg_.Log.Info("forge token verification did not finish", {{"host", host}, {"owner", owner}});
      return {};
    }
    Runtime& rt = RuntimeLocked(host);
    rt.checked_at = clock::Now();
    if (!client.TokenExpires().IsZero()) rt.expires[owner] = client.TokenExpires();
    if (!account.ok()) {
      cfg_.Log.Info("forge token verification failed", {{"host", host}, {"owner", owner}, {"err", account.error()}});
      RecordErrorLocked(host, rt, owner, account.error(), h->second);
      return {};
    }
    rt.login = account->login;
    rt.name = account->name;
    rt.avatar_url = account->avatar_url;
    // The token works at this point, but missing scopes still put the host in MISSING_PERMISSION,
    // with the scopes named in the detail.
    std::vector<std::string> missing = MissingScopes(*account);
    if (!missing.empty()) {
      rt.state = v1::FORGE_HOST_STATE_MISSING_PERMISSION;
      rt.detail = "The token needs these scopes: " + Join(missing, ", ");
    } else {
      rt.state = v1::FORGE_HOST_STATE_OK;
      rt.detail.clear();
    }
    cfg_.Log.Info("forge token verified", {{"host", host}, {"owner", owner}, {"missing_scopes", !missing.empty()}});
    return {};
  });
}

}  // namespace corvane::forgehosts
