/*
 * Runs account changes as chains of asynchronous steps, each started in the continuation of the
 * one before, so that a failure stops the chain where it happens. Each operation funnels its
 * endings through one closure that clears the busy flag and finishes the promise; the
 * continuations hold a guarded pointer and finish the future even when the model is gone. The
 * daemon's mirror is read for the list of accounts and for the verdict on a new token, and the
 * change just made is laid over it where a sync needs the newest hosts. The status texts are
 * computed by static functions from a host and a given time, without touching the model.
 */
#include "app/Corvane/Settings/accounts_model.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <algorithm>
#include <map>
#include <memory>
#include <regex>

#include "app/Vitrel/Core/visible_text.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::settings {

namespace v1 = corvane::v1;
using vitrel::VisibleText;

namespace {

// Shown when the daemon reports a missing permission without any detail. GenerateURL asks for the
// same scopes, so the two must change together.
constexpr char kScopesNote[] = "The token needs these scopes: repo, read:org";
// 604800 seconds are 7 days of 86400.
constexpr std::chrono::seconds kSoon{604800};

// Space separators and tabs only: a line break in a host is an error, not
// padding.
std::string TrimBlanks(const std::string& text) {
  // Works on UTF-16 characters rather than bytes, so that a non-ASCII space such as the no-break
  // space is recognised too. Text made only of blanks comes out empty, which CanAdd relies on.
  QString t = QString::fromStdString(text);
  auto blank = [](QChar c) { return c == '\t' || c.category() == QChar::Separator_Space; };
  qsizetype b = 0, e = t.size();
  while (b < e && blank(t[b])) ++b;
  while (e > b && blank(t[e - 1])) --e;
  return t.mid(b, e - b).toStdString();
}

AccountsModel::Clock::time_point TimeOf(const google::protobuf::Timestamp& t) {
  return AccountsModel::Clock::time_point(std::chrono::duration_cast<AccountsModel::Clock::duration>(
      std::chrono::seconds(t.seconds()) + std::chrono::nanoseconds(t.nanos())));
}

// The states that end the wait for a new token. Any other state, an unspecified one included,
// keeps AwaitVerdict waiting until its timeout.
bool IsVerdict(v1::ForgeHostState s) {
  switch (s) {
    case v1::FORGE_HOST_STATE_OK:
    case v1::FORGE_HOST_STATE_TOKEN_EXPIRED:
    case v1::FORGE_HOST_STATE_MISSING_PERMISSION:
    case v1::FORGE_HOST_STATE_ORG_NOT_APPROVED:
    case v1::FORGE_HOST_STATE_OFFLINE:
    case v1::FORGE_HOST_STATE_RATE_LIMITED:
      return true;
    default:
      return false;
  }
}

// Shared by Accounts and Listed, so the hosts that block a second add are exactly those in the
// list; a host in the mirror that fails this test can still be added.
bool IsListed(const v1::ForgeHost& h) {
  return h.method() != v1::FORGE_METHOD_UNSPECIFIED && h.state() != v1::FORGE_HOST_STATE_NOT_SET_UP;
}

std::string Message(const errs::Error& err) { return VisibleText::Escape(err.message()); }

}  // namespace

// One add under way: what later steps need of earlier ones.
struct AccountsModel::Add {
  std::shared_ptr<QPromise<bool>> result = std::make_shared<QPromise<bool>>();
  std::string host;
  // The token stored before this add; when there was none, undoing deletes the item instead of
  // saving it back.
  std::optional<std::string> earlier;
};

AccountsModel::AccountsModel(state::DaemonState& state, state::ForgeCommands& commands, TokenStore& store,
                             ForgeTokenSync& sync, orvikclient::PauseClock& clock,
                             std::chrono::milliseconds verify_timeout, QObject* parent)
    : QObject(parent),
      state_(state),
      commands_(commands),
      store_(store),
      sync_(sync),
      clock_(clock),
      verify_timeout_(verify_timeout) {
  connect(&state_, &state::DaemonState::ForgeHostsChanged, this, &AccountsModel::AccountsChanged);
}

AccountsModel::~AccountsModel() = default;

std::vector<v1::ForgeHost> AccountsModel::Accounts() const {
  std::vector<v1::ForgeHost> hosts;
  for (const auto& [name, host] : state_.forge_hosts()) {
    if (IsListed(host)) hosts.push_back(host);
  }
  // The public host is compared first, because by name alone "git.example.com" would come before
  // "github.com".
  std::sort(hosts.begin(), hosts.end(), [](const v1::ForgeHost& a, const v1::ForgeHost& b) {
    bool a_public = a.host() == kPublicHost, b_public = b.host() == kPublicHost;
    if (a_public != b_public) return a_public;
    return a.host() < b.host();
  });
  return hosts;
}

// An equal value sends no signal, here and in the setters below, so a listener that writes the
// same value back does not start a loop.
void AccountsModel::SetTokenInput(std::string text) {
  if (text == token_input_) return;
  token_input_ = std::move(text);
  Q_EMIT TokenInputChanged();
}

void AccountsModel::SetError(std::optional<std::string> text) {
  if (text == error_) return;
  error_ = std::move(text);
  Q_EMIT ErrorChanged();
}

void AccountsModel::SetNotice(std::optional<std::string> text) {
  if (text == notice_) return;
  notice_ = std::move(text);
  Q_EMIT NoticeChanged();
}

void AccountsModel::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  Q_EMIT BusyChanged();
}

// The token is not trimmed here, so a single space enables the button; AddAccount trims it and
// then answers "Enter a token."
bool AccountsModel::CanAdd(const std::string& host, const std::string& token) const {
  return !busy_ && !token.empty() && !TrimBlanks(host).empty();
}

bool AccountsModel::Listed(const std::string& host) const {
  auto it = state_.forge_hosts().find(host);
  return it != state_.forge_hosts().end() && IsListed(it->second);
}

// Covers the case that the mirror does not show the latest change yet. Unlike Accounts it keeps
// unlisted hosts too. With a and b in the mirror and a new b in put, the result is a and the new
// b; an empty without drops nothing.
std::vector<v1::ForgeHost> AccountsModel::FreshHosts(const v1::ForgeHost* put, const std::string& without) const {
  std::map<std::string, v1::ForgeHost> hosts;
  for (const auto& [name, host] : state_.forge_hosts()) hosts[name] = host;
  if (put) hosts[put->host()] = *put;
  if (!without.empty()) hosts.erase(without);
  std::vector<v1::ForgeHost> list;
  for (auto& [name, host] : hosts) list.push_back(std::move(host));
  return list;
}

QFuture<bool> AccountsModel::AddAccount(const std::string& host_text, const std::string& token_text) {
  auto add = std::make_shared<Add>();
  add->result->start();
  QFuture<bool> future = add->result->future();
  QPointer<AccountsModel> self(this);
  // Steps 14 and 15 of every ending: busy off, the token input emptied.
  auto end = [self, add](bool ok) {
    // The future is finished even when the model is gone, so a caller waiting on it is not left
    // hanging. While the model lives, its busy flag and token input are settled before the caller
    // hears the result.
    if (self) {
      self->SetBusy(false);
      self->SetTokenInput("");
    }
    add->result->addResult(ok);
    add->result->finish();
  };
  auto fail = [self, end](std::string text) {
    if (self) self->SetError(std::move(text));
    end(false);
  };

  // Cleared before the checks, because SetError ignores an equal text: without this, failing twice
  // for the same reason would send no second signal.
  SetError(std::nullopt);
  SetNotice(std::nullopt);
  std::optional<std::string> host = ValidHost(host_text);
  if (!host) {
    fail(std::string("Enter a host name such as ") + kExampleHost + ".");
    return future;
  }
  std::string token(strfmt::TrimSpace(token_text));
  if (token.empty()) {
    fail("Enter a token.");
    return future;
  }
  // The lookup is by exact name, so it takes the validated host: "GitHub.com" is looked up as
  // "github.com". The add stops here before anything is stored, since saving would replace the
  // token kept under the empty owner.
  if (Listed(*host)) {
    fail("An account for " + VisibleText::Escape(*host) + " is already added. Remove it first to use another token.");
    return future;
  }
  add->host = *host;
  SetBusy(true);

  // What the daemon said of the token, once it has.
  auto judge = [self, add, end, fail](std::optional<v1::ForgeHost> verdict) {
    if (!self) return end(false);
    if (!verdict) {
      // Silence is not a refusal, so the account stays and the result is true. The default timeout
      // gives "no answer in 20 seconds"; the cast drops fractions, so 2500 ms would read as 2.
      self->SetNotice("Added; GitHub could not check the token yet: no answer in " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(self->verify_timeout_).count()) +
                      " seconds");
      return end(true);
    }
    switch (verdict->state()) {
      case v1::FORGE_HOST_STATE_TOKEN_EXPIRED:
      case v1::FORGE_HOST_STATE_MISSING_PERMISSION: {
        std::string text = "GitHub refused this token.";
        if (verdict->state() == v1::FORGE_HOST_STATE_MISSING_PERMISSION) {
          text = verdict->detail().empty() ? kScopesNote : VisibleText::Escape(verdict->detail());
        }
        // The error is set and the future finished only after the account has been taken back, so
        // the caller never sees a failure while the undoing still runs.
        return self->Discard(add->host, add->earlier, [fail, text](std::optional<std::string> suffix) {
          fail(text + suffix.value_or(""));
        });
      }
      case v1::FORGE_HOST_STATE_OK:
        return end(true);
      // An unapproved organization, an offline host and a rate limit arrive here: they do not
      // condemn the token, so the account stays with a notice, for example one ending in
      // "Offline".
      default:
        self->SetNotice("Added; GitHub could not check the token yet: " +
                        StateText(*verdict, Clock::now(), QTimeZone::systemTimeZone()));
        return end(true);
    }
  };

  auto registered = [self, add, end, fail, judge](errs::Result<v1::ForgeHost> reply) {
    if (!self) return end(false);
    if (!reply.ok()) {
      std::string text = Message(reply.error());
      // The daemon did not accept the host, so only the token store has to be undone; Discard,
      // which also removes the host from the daemon, is not needed.
      return self->Restore(add->earlier, add->host, [fail, text] { fail(text); });
    }
    v1::ForgeHost returned = *reply;
    // The returned host is put into the list in case the mirror lacks it. The wait for a verdict
    // starts only once the tokens have been handed over.
    self->sync_.Start(self->FreshHosts(&returned, {})).then([self, add, end, judge] {
      if (!self) return end(false);
      self->AwaitVerdict(add->host, judge);
    });
  };

  // The earlier token must be read before Save overwrites it, or there would be nothing to put
  // back after a refusal.
  store_.Token(*host, "").then([self, add, token, end, fail, registered](errs::Result<std::optional<std::string>> earlier) {
    if (!self) return end(false);
    if (!earlier.ok()) return fail(Message(earlier.error()));
    add->earlier = *earlier;
    self->store_.Save(add->host, "", token).then([self, add, end, fail, registered](errs::Error err) {
      if (!self) return end(false);
      if (err) return fail(Message(err));
      v1::SetForgeHostRequest request;
      request.set_host(add->host);
      request.set_kind(v1::FORGE_KIND_GITHUB);
      request.set_method(v1::FORGE_METHOD_TOKENS);
      // One credential with its fields unset stands for the empty owner, under which the token was
      // just saved. The token itself is not part of this request.
      request.add_credentials();
      self->commands_.SetForgeHost(std::move(request)).then(registered);
    });
  });
  return future;
}

// Two triggers share one Wait, a change of the mirror and the timeout; whichever comes first ends
// it, and done runs once.
void AccountsModel::AwaitVerdict(const std::string& host, std::function<void(std::optional<v1::ForgeHost>)> done) {
  struct Wait {
    QMetaObject::Connection changed;
    std::unique_ptr<orvikclient::Pause> timer;
    std::function<void(std::optional<v1::ForgeHost>)> done;
    void End(std::optional<v1::ForgeHost> verdict, bool timed_out = false) {
      if (!done) return;
      QObject::disconnect(changed);
      if (timed_out) {
        // Ended from the event loop, not from its own firing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [t = std::shared_ptr<orvikclient::Pause>(std::move(timer))] {},
            Qt::QueuedConnection);
      }
      timer.reset();
      // The callback is moved out and the member cleared before the call, so an End reached again
      // from within it, or from the other trigger later, returns at once.
      auto finish = std::move(done);
      done = nullptr;
      finish(std::move(verdict));
    }
  };
  auto wait = std::make_shared<Wait>();
  wait->done = std::move(done);
  auto check = [this, host, wait] {
    auto it = state_.forge_hosts().find(host);
    if (it != state_.forge_hosts().end() && IsVerdict(it->second.state())) wait->End(it->second);
  };
  // The verdict may already be in the mirror, in which case no further change need come. Then done
  // has been called and neither the connection nor the timer is started.
  check();
  if (!wait->done) return;
  // The lambda uses this directly, so the model is also the connection's context: Qt drops the
  // connection when the model is destroyed.
  wait->changed = connect(&state_, &state::DaemonState::ForgeHostsChanged, this, check);
  wait->timer = clock_.Start(verify_timeout_, [wait] { wait->End(std::nullopt, true); });
}

void AccountsModel::Restore(const std::optional<std::string>& earlier, const std::string& host,
                            std::function<void()> done) {
  state::Done step = earlier ? store_.Save(host, "", *earlier) : store_.Delete(host, "");
  // The store's error is dropped and done runs either way, which leaves the message to the
  // caller's original failure.
  step.then([done = std::move(done)](errs::Error) { done(); });
}

void AccountsModel::Discard(const std::string& host, const std::optional<std::string>& earlier,
                            std::function<void(std::optional<std::string>)> done) {
  QPointer<AccountsModel> self(this);
  // Runs after a failed removal as well as a complete one, and passes the suffix through
  // unchanged; no suffix means the daemon steps succeeded.
  auto resync = [self, host, done](std::optional<std::string> suffix) {
    if (!self) return done(suffix);
    self->sync_.Start(self->FreshHosts(nullptr, host)).then([done, suffix] { done(suffix); });
  };
  auto failed = [](const errs::Error& err) { return "; removing the account failed: " + Message(err); };
  Restore(earlier, host, [self, host, done, resync, failed] {
    if (!self) return done(std::nullopt);
    self->commands_.SetForgeTokens(host, {}).then([self, host, done, resync, failed](errs::Error err) {
      if (!self) return done(std::nullopt);
      // When clearing the tokens fails, removing the host is not tried, and the suffix carries
      // this first error.
      if (err) return resync(failed(err));
      self->commands_.RemoveForgeHost(host).then([resync, failed](errs::Error removed) {
        resync(removed ? std::optional<std::string>(failed(removed)) : std::nullopt);
      });
    });
  });
}

// The store is emptied first, then the daemon is told. The first error ends the chain, and what
// was deleted before it stays deleted. The future finishes on failure too and carries no result,
// so callers must look at error().
QFuture<void> AccountsModel::RemoveAccount(const std::string& host) {
  auto result = std::make_shared<QPromise<void>>();
  result->start();
  QFuture<void> future = result->future();
  QPointer<AccountsModel> self(this);
  auto end = [self, result](std::optional<std::string> error) {
    if (self) {
      if (error) self->SetError(std::move(error));
      self->SetBusy(false);
    }
    result->finish();
  };
  SetNotice(std::nullopt);
  SetBusy(true);
  SetError(std::nullopt);

  auto tell_daemon = [self, host, end] {
    self->commands_.SetForgeTokens(host, {}).then([self, host, end](errs::Error err) {
      if (!self) return end(std::nullopt);
      if (err) return end(Message(err));
      self->commands_.RemoveForgeHost(host).then([self, host, end](errs::Error removed) {
        if (!self) return end(std::nullopt);
        if (removed) return end(Message(removed));
        self->sync_.Start(self->FreshHosts(nullptr, host)).then([end] { end(std::nullopt); });
      });
    });
  };

  store_.Owners(host).then([self, host, end, tell_daemon](errs::Result<std::vector<std::string>> stored) {
    if (!self) return end(std::nullopt);
    if (!stored.ok()) return end(Message(stored.error()));
    auto owners = std::make_shared<std::vector<std::string>>(*stored);
    auto it = self->state_.forge_hosts().find(host);
    // Owners known only to the mirror are added to those in the store. Stored "acme" and "beta"
    // with credentials for "acme" and "zeta" give acme, beta, zeta; the sort is needed because
    // unique only drops neighbouring duplicates.
    if (it != self->state_.forge_hosts().end()) {
      for (const v1::ForgeCredential& c : it->second.credentials()) owners->push_back(c.owner());
    }
    std::sort(owners->begin(), owners->end());
    owners->erase(std::unique(owners->begin(), owners->end()), owners->end());
    // One owner after the other, in order, then the daemon.
    auto next = std::make_shared<std::function<void(size_t)>>();
    *next = [self, host, end, tell_daemon, owners, weak = std::weak_ptr(next)](size_t i) {
      if (!self) return end(std::nullopt);
      // Reached after the last owner, or at once when there are none, so the daemon is told in
      // both cases.
      if (i == owners->size()) return tell_daemon();
      // The function holds itself only weakly, since a strong reference would form a cycle that is
      // never freed. The pending deletion's continuation takes the strong one that keeps it alive
      // until the next step.
      self->store_.Delete(host, (*owners)[i]).then([end, i, next = weak.lock()](errs::Error err) {
        if (err) return end(Message(err));
        (*next)(i + 1);
      });
    };
    (*next)(0);
  });
  return future;
}

std::string AccountsModel::StateText(const v1::ForgeHost& host, Clock::time_point now, const QTimeZone& zone) {
  switch (host.state()) {
    case v1::FORGE_HOST_STATE_UNSPECIFIED:
      return host.method() == v1::FORGE_METHOD_TOKENS ? "Checking the token" : "Not checked yet";
    case v1::FORGE_HOST_STATE_OK:
      // An expiry within the window takes precedence over the login, so "Token expires in 2 days"
      // replaces "Signed in as ...".
      if (auto expiry = ExpiryText(host, now)) return *expiry;
      return host.login().empty() ? "Signed in" : "Signed in as " + VisibleText::Escape(host.login());
    case v1::FORGE_HOST_STATE_GH_MISSING:
      return "GitHub CLI not installed";
    case v1::FORGE_HOST_STATE_SIGNED_OUT:
      return "Not signed in";
    case v1::FORGE_HOST_STATE_TOKEN_EXPIRED:
      return "Token expired";
    case v1::FORGE_HOST_STATE_MISSING_PERMISSION:
      return "Token is missing a permission";
    case v1::FORGE_HOST_STATE_ORG_NOT_APPROVED:
      return "Organization has not approved access";
    case v1::FORGE_HOST_STATE_OFFLINE:
      return "Offline";
    case v1::FORGE_HOST_STATE_RATE_LIMITED: {
      if (!host.has_rate_limited_until()) return "Rate limited";
      // Only hour and minute are shown, in the zone given: 15:30:45 reads as "15:30", with no
      // date.
      QDateTime until = QDateTime::fromSecsSinceEpoch(host.rate_limited_until().seconds(), zone);
      return "Rate limited until " + until.toString("HH:mm").toStdString();
    }
    case v1::FORGE_HOST_STATE_NEEDS_APP:
      return "Waiting for Corvane to hand over the token";
    default:
      return "Not set up";
  }
}

std::optional<std::string> AccountsModel::ExpiryText(const v1::ForgeHost& host, Clock::time_point now) {
  const v1::ForgeCredential* first = nullptr;
  Clock::time_point first_at;
  for (const v1::ForgeCredential& c : host.credentials()) {
    if (!c.has_expires_at()) continue;
    Clock::time_point at = TimeOf(c.expires_at());
    // Expired credentials are skipped, as are those beyond the window; one expiring exactly 7 days
    // from now still counts.
    if (at <= now || at > now + kSoon) continue;
    if (!first || at < first_at) {
      first = &c;
      first_at = at;
    }
  }
  if (!first) return std::nullopt;
  constexpr auto kDay = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(86400));
  auto left = first_at - now;
  // Rounds up to whole days: 25 hours left give (25 + 24 hours - 1 tick) / 24 hours = 2, while
  // exactly 24 hours give 1.
  int64_t days = std::max<int64_t>(1, (left + kDay - Clock::duration(1)) / kDay);
  std::string text = "Token";
  if (!first->owner().empty()) text += " for " + VisibleText::Escape(first->owner());
  return text + " expires in " + std::to_string(days) + (days == 1 ? " day" : " days");
}

// The host needs no URL escaping, because ValidHost lets through only letters, digits, dots,
// hyphens and a numeric port.
std::optional<std::string> AccountsModel::GenerateURL(const std::string& host) {
  std::optional<std::string> h = ValidHost(host);
  if (!h) return std::nullopt;
  return "https://" + *h + "/settings/tokens/new?scopes=repo,read:org&description=Corvane";
}

std::optional<std::string> AccountsModel::ValidHost(const std::string& text) {
  std::string host = strfmt::Lower(TrimBlanks(text));
  static const std::regex kPattern("[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:[0-9]+)?");
  if (!std::regex_match(host, kPattern)) return std::nullopt;
  return host;
}

std::string AccountsModel::Initials(const std::string& name) {
  QString text = QString::fromStdString(name);
  QString initials;
  bool in_word = false;
  for (QChar c : text) {
    bool word = c.isLetterOrNumber();
    // Takes a character only where a word begins, and at most two: "ada-lovelace" gives "AL",
    // "octocat" gives "O". Digits count as part of a word; everything else separates words.
    if (word && !in_word && initials.size() < 2) initials += c;
    in_word = word;
  }
  return initials.isEmpty() ? "?" : initials.toUpper().toStdString();
}

}  // namespace corvane::settings
