/*
 * Keeps the configured forge hosts, their tokens and their runtime state in maps keyed by host,
 * and builds from them the sorted host list. Set, Remove and SetTokens hand their change to Commit
 * as a lambda; Commit runs it, rebuilds the list and publishes it if it differs from the last one.
 * Locks are taken in one order, pub_mu_ before mu_, and the methods here whose names end in Locked
 * expect mu_ to be held already. Set and Remove write to the store before they touch memory, so a
 * failed store call leaves memory as it was.
 */
#include "core/internal/forgehosts/hosts.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>
#include <thread>

#include "core/internal/forge/errors.h"
#include "core/internal/forge/remote.h"
#include "core/internal/forgehosts/programs.h"
#include "core/internal/forgehosts/runtime_internal.h"
#include "core/internal/forgehosts/validate.h"
#include "core/internal/github/gh_transport.h"
#include "core/internal/github/http_transport.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"
#include "corvane/v1/event.pb.h"

namespace corvane::forgehosts {

namespace {


// Compares by position, which works because ListLocked sorts by host. The check times are cleared
// on copies, so lists that differ only in checked_at count as equal.
bool SameHosts(const std::vector<v1::ForgeHost>& a, const std::vector<v1::ForgeHost>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    v1::ForgeHost x = a[i];
    v1::ForgeHost y = b[i];
    x.clear_checked_at();
    y.clear_checked_at();
    if (!google::protobuf::util::MessageDifferencer::Equals(x, y)) return false;
  }
  return true;
}

// The phrase of the missing keyring token's sentence.
std::string CredentialPhrase(const std::string& owner) {
  return owner.empty() ? "for this host" : "for the " + owner + " credential";
}

}  // namespace

Hosts::Hosts(Config cfg) : cfg_(std::move(cfg)) {}

Hosts::~Hosts() {
  {
    // The scope releases mu_ before Wait; a verification that needs mu_ to finish would otherwise
    // block the destructor forever.
    std::lock_guard lock(mu_);
    for (auto& [host, v] : verifies_) v.cancel();
  }
  Wait();
}

void Hosts::Wait() { verifying_.Wait(); }

errs::Error Hosts::Load(const ctx::Context& ctx) {
  auto rows = cfg_.Store->Forge().ForgeHosts(ctx);
  if (!rows.ok()) return rows.error();
  std::lock_guard pub(pub_mu_);
  std::lock_guard lock(mu_);
  hosts_.clear();
  for (store::ForgeHost& h : *rows) hosts_[h.Host] = std::move(h);
  // Makes the loaded list the baseline, so that the first Commit publishes only on a change since
  // the load.
  published_ = ListLocked();
  return {};
}

std::vector<v1::ForgeHost> Hosts::List() {
  std::lock_guard lock(mu_);
  return ListLocked();
}

// change runs with pub_mu_ held and mu_ free, so it must take mu_ itself, release it before
// returning and not call Commit again, since neither mutex is recursive. An error from it ends the
// commit with nothing published.
errs::Error Hosts::Commit(const Change& change) {
  std::lock_guard pub(pub_mu_);
  if (errs::Error err = change()) return err;
  std::vector<v1::ForgeHost> list;
  {
    std::lock_guard lock(mu_);
    list = ListLocked();
  }
  if (SameHosts(list, published_)) return {};
  published_ = list;
  auto ev = std::make_unique<v1::Event>();
  for (v1::ForgeHost& h : list) *ev->mutable_forge_hosts_changed()->add_hosts() = std::move(h);
  cfg_.Bus->Publish(std::move(ev), /*durable=*/false);
  return {};
}

// Creates the record on first use, so callers need no null check. The reference becomes invalid
// once ForgetLocked erases the host.
Hosts::Runtime& Hosts::RuntimeLocked(const std::string& host) {
  std::unique_ptr<Runtime>& rt = runtime_[host];
  if (!rt) rt = std::make_unique<Runtime>();
  return *rt;
}

// The method app yields one credential with empty owner and reference, tokens yields the stored
// ones sorted by owner, and another method yields none. An empty owner sorts first.
std::vector<Hosts::Cred> Hosts::CredentialsLocked(const store::ForgeHost& h) const {
  std::vector<Cred> out;
  if (h.Method == "app") {
    out.push_back({});
  } else if (h.Method == "tokens") {
    for (const store::ForgeCredential& c : h.Credentials) out.push_back({c.Owner, c.Ref});
    std::stable_sort(out.begin(), out.end(), [](const Cred& a, const Cred& b) { return a.owner < b.owner; });
  }
  return out;
}

// An owner's own credential wins over the any-owner one: with credentials "" and "Acme", owner
// "ACME" gets "Acme" and "zed" gets "". Null means neither exists. The pointer refers into *creds,
// which must outlive it.
const Hosts::Cred* Hosts::PickLocked(const store::ForgeHost&, const std::string& owner,
                                     std::vector<Cred>* creds) const {
  const std::string want = strfmt::Lower(owner);
  for (const Cred& c : *creds) {
    if (strfmt::Lower(c.owner) == want) return &c;
  }
  for (const Cred& c : *creds) {
    if (c.owner.empty()) return &c;
  }
  return nullptr;
}

// A credential without a reference is looked up among the tokens handed over, one with a reference
// among those read from 1Password. The owner must have the exact spelling the token was stored
// under. On false, *token is left untouched.
bool Hosts::TokenLocked(const std::string& host, const Cred& c, std::string* token) const {
  const auto& held = c.ref.empty() ? keychain_ : resolved_;
  auto h = held.find(host);
  if (h == held.end()) return false;
  auto t = h->second.find(c.owner);
  if (t == h->second.end()) return false;
  *token = t->second;
  return true;
}

bool Hosts::LoadedLocked(const std::string& host, const std::string& owner) const {
  auto h = resolved_.find(host);
  return h != resolved_.end() && h->second.contains(owner);
}

std::vector<v1::ForgeHost> Hosts::ListLocked() {
  std::vector<v1::ForgeHost> out;
  for (const auto& [name, h] : hosts_) out.push_back(ProtoLocked(h));
  if (!hosts_.contains(std::string(forge::kGitHubHost))) {
    v1::ForgeHost placeholder;
    placeholder.set_host(std::string(forge::kGitHubHost));
    placeholder.set_kind(v1::FORGE_KIND_GITHUB);
    placeholder.set_state(v1::FORGE_HOST_STATE_NOT_SET_UP);
    out.push_back(std::move(placeholder));
  }
  std::sort(out.begin(), out.end(), [](const v1::ForgeHost& a, const v1::ForgeHost& b) { return a.host() < b.host(); });
  return out;
}

v1::ForgeHost Hosts::ProtoLocked(const store::ForgeHost& h) {
  Runtime& rt = RuntimeLocked(h.Host);
  v1::ForgeHost m;
  m.set_host(h.Host);
  m.set_kind(KindProto(h.Kind));
  m.set_method(MethodProto(h.Method));
  m.set_state(rt.state);
  m.set_detail(rt.detail);
  m.set_login(rt.login);
  m.set_gh_version(rt.gh_version);
  m.set_name(rt.name);
  m.set_avatar_url(rt.avatar_url);
  if (!rt.rate_until.IsZero()) *m.mutable_rate_limited_until() = rpc::Timestamp(rt.rate_until);
  if (!rt.checked_at.IsZero()) *m.mutable_checked_at() = rpc::Timestamp(rt.checked_at);
  const Cred* missing = nullptr;
  std::vector<Cred> creds = CredentialsLocked(h);
  for (const Cred& c : creds) {
    v1::ForgeCredential* wire = m.add_credentials();
    wire->set_owner(c.owner);
    wire->set_op_ref(c.ref);
    std::string token;
    wire->set_loaded(TokenLocked(h.Host, c, &token));
    if (auto e = rt.expires.find(c.owner); e != rt.expires.end()) *wire->mutable_expires_at() = rpc::Timestamp(e->second);
    // Only the first gap in owner order is named: with owners a and c and a token for a alone,
    // missing points at c.
    if (missing == nullptr && c.ref.empty() && !wire->loaded()) missing = &c;
  }
  if (missing != nullptr) {
    // This overrides the state in the message only; rt keeps its own. Before the first hand-over
    // the keyring may still hold the token, so the user is asked to open the application rather
    // than to sign in.
    if (rt.app_synced) {
      m.set_state(v1::FORGE_HOST_STATE_SIGNED_OUT);
      m.set_detail("No token in the keyring " + CredentialPhrase(missing->owner) +
                   "; sign in or paste a token in Settings → Accounts.");
    } else {
      m.set_state(v1::FORGE_HOST_STATE_NEEDS_APP);
      m.set_detail("Open Corvane to hand over the tokens kept in the keyring.");
    }
  }
  return m;
}

void Hosts::ForgetLocked(const std::string& host) {
  if (auto v = verifies_.find(host); v != verifies_.end()) {
    v->second.cancel();
    verifies_.erase(v);
  }
  keychain_.erase(host);
  resolved_.erase(host);
  runtime_.erase(host);
  // Client keys begin with the host, ended by a NUL, so the whole host is compared: forgetting
  // forge.example leaves forge.example:8443 alone.
  std::erase_if(clients_, [&](const auto& entry) { return entry.first.substr(0, entry.first.find('\0')) == host; });
}

// Keeps a keyring token only if a credential without a reference still has exactly that owner:
// going from a, b to a, c keeps the token of a and drops that of b.
void Hosts::PruneTokensLocked(const store::ForgeHost& h) {
  std::vector<Cred> creds = CredentialsLocked(h);
  if (auto k = keychain_.find(h.Host); k != keychain_.end()) {
    std::erase_if(k->second, [&](const auto& entry) {
      return std::none_of(creds.begin(), creds.end(),
                          [&](const Cred& c) { return c.ref.empty() && c.owner == entry.first; });
    });
  }
  // A remaining owner may now have another reference, so each value read from 1Password goes, as
  // do the failures that block a new read.
  resolved_.erase(h.Host);
  Runtime& rt = RuntimeLocked(h.Host);
  rt.op_failed_at.clear();
  std::erase_if(rt.expires, [&](const auto& entry) {
    return std::none_of(creds.begin(), creds.end(), [&](const Cred& c) { return c.owner == entry.first; });
  });
  std::erase_if(clients_, [&](const auto& entry) { return entry.first.substr(0, entry.first.find('\0')) == h.Host; });
}

errs::Result<v1::ForgeHost> Hosts::Set(const ctx::Context& ctx, const v1::SetForgeHostRequest& req) {
  auto row = ValidateHost(req);
  if (!row.ok()) return row.error();
  row->UpdatedAt = clock::Now();
  errs::Error err = Commit([&]() -> errs::Error {
    if (errs::Error put = cfg_.Store->Forge().PutForgeHost(ctx, *row)) return put;
    std::lock_guard lock(mu_);
    auto old = hosts_.find(row->Host);
    // Decided before the assignment, since old points at the very row that it overwrites.
    bool fresh = old == hosts_.end() || old->second.Kind != row->Kind || old->second.Method != row->Method;
    hosts_[row->Host] = *row;
    if (fresh) {
      ForgetLocked(row->Host);
    } else {
      PruneTokensLocked(*row);
    }
    return {};
  });
  if (err) return err;
  cfg_.Log.Info("forge host set",
                {{"host", row->Host}, {"method", row->Method}, {"credentials", row->Credentials.size()}});
  std::lock_guard lock(mu_);
  // mu_ was free after the commit, so another thread may have removed the host; the row just
  // written is then described instead.
  auto h = hosts_.find(row->Host);
  return ProtoLocked(h != hosts_.end() ? h->second : *row);
}

errs::Error Hosts::Remove(const ctx::Context& ctx, const std::string& host_arg) {
  const std::string host = strfmt::Lower(host_arg);
  errs::Error err = Commit([&]() -> errs::Error {
    if (errs::Error del = cfg_.Store->Forge().DeleteForgeHost(ctx, host)) return del;
    std::lock_guard lock(mu_);
    hosts_.erase(host);
    ForgetLocked(host);
    return {};
  });
  if (err) return err;
  cfg_.Log.Info("forge host removed", {{"host", host}});
  return {};
}

// Checks every token into next before changing memory, so one bad token rejects the whole call.
// tokens is the complete new set: an owner left out loses its token.
errs::Error Hosts::SetTokens(const std::string& host_arg, const std::vector<v1::ForgeToken>& tokens) {
  const std::string host = strfmt::Lower(host_arg);
  errs::Error err = Commit([&]() -> errs::Error {
    std::lock_guard lock(mu_);
    auto h = hosts_.find(host);
    if (h == hosts_.end()) return errs::Errorf("{}: host {} is not set up", ErrInvalid, strfmt::Quote(host));
    std::vector<Cred> keyring;
    for (Cred& c : CredentialsLocked(h->second)) {
      if (c.ref.empty()) keyring.push_back(std::move(c));
    }
    std::map<std::string, std::string> next;
    for (const v1::ForgeToken& t : tokens) {
      const Cred* match = nullptr;
      for (const Cred& c : keyring) {
        if (strfmt::Lower(c.owner) == strfmt::Lower(t.owner())) match = &c;
      }
      if (match == nullptr) {
        return errs::Errorf("{}: host {} has no keyring credential for owner {}", ErrInvalid, strfmt::Quote(host),
                            strfmt::Quote(t.owner()));
      }
      if (next.contains(match->owner)) {
        return errs::Errorf("{}: more than one token for owner {}", ErrInvalid, strfmt::Quote(t.owner()));
      }
      if (!WellFormedToken(t.token())) {
        return errs::Errorf("{}: the token for owner {} is empty or contains spaces or control characters",
                            ErrInvalid, strfmt::Quote(t.owner()));
      }
      // Stored under the credential's spelling, not the caller's: a token for ACME goes to Acme,
      // where TokenLocked looks for it.
      next[match->owner] = t.token();
    }

    Runtime& rt = RuntimeLocked(host);
    // Refers to the old tokens, so the comparison has to finish before keychain_[host] is replaced
    // below.
    const std::map<std::string, std::string>& held = keychain_[host];
    bool changed = false;
    std::optional<std::string> verify_owner;
    for (const Cred& c : keyring) {
      auto old = held.find(c.owner);
      auto now = next.find(c.owner);
      // True when a token was added, removed or replaced. With a: t1 and b: t2 held and only a: t1
      // handed over, a is skipped and b loses its expiry but starts no verification.
      bool differ = (old == held.end()) != (now == next.end()) ||
                    (old != held.end() && now != next.end() && old->second != now->second);
      if (!differ) continue;
      rt.expires.erase(c.owner);
      if (now != next.end()) {
        changed = true;
        if (!verify_owner) verify_owner = c.owner;
      }
    }
    // These three states judge the old token, so a new one clears them. Merely removing a token
    // does not, since changed stays false.
    if (changed && (rt.state == v1::FORGE_HOST_STATE_TOKEN_EXPIRED ||
                    rt.state == v1::FORGE_HOST_STATE_MISSING_PERMISSION ||
                    rt.state == v1::FORGE_HOST_STATE_ORG_NOT_APPROVED)) {
      rt.state = v1::FORGE_HOST_STATE_UNSPECIFIED;
      rt.detail.clear();
    }
    keychain_[host] = next;
    // Set even for an empty list, which moves a host lacking tokens from NEEDS_APP to SIGNED_OUT.
    rt.app_synced = true;
    // The account fields are cleared first so that a refused token is not listed under the
    // previous login.
    if (verify_owner && h->second.Method == "tokens") {
      rt.login.clear();
      rt.name.clear();
      rt.avatar_url.clear();
      VerifyLocked(host, *verify_owner, next[*verify_owner]);
    }
    return {};
  });
  if (err) return err;
  cfg_.Log.Info("forge tokens set", {{"host", host}, {"count", tokens.size()}});
  return {};
}

bool Hosts::IsGitHubHost(const std::string& host) {
  if (host == forge::kGitHubHost) return true;
  std::lock_guard lock(mu_);
  auto h = hosts_.find(host);
  return h != hosts_.end() && h->second.Kind == "github";
}

void Hosts::ForgetRefusals(const std::string& host) {
  std::lock_guard lock(mu_);
  // Uses find rather than RuntimeLocked so that an unknown host does not gain an empty record.
  auto rt = runtime_.find(strfmt::Lower(host));
  if (rt != runtime_.end()) rt->second->op_failed_at.clear();
}

std::shared_ptr<github::Transport> Hosts::HTTPS(const std::string& host,
                                                std::function<std::pair<std::string, bool>()> token) {
  return std::make_shared<github::HTTPTransport>(github::HTTPTransport::Options{
      .host = host,
      .token = std::move(token),
      .client = cfg_.HTTPClient,
      .user_agent = "Corvane/" + cfg_.Version,
  });
}

}  // namespace corvane::forgehosts
