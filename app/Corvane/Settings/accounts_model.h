// AccountsModel: the forge accounts behind the Accounts pane. It lists the
// forge hosts set up as accounts, gives each a status line, adds a GitHub
// account from a host name and a personal access token, and removes one.
//
// An account made here is a GITHUB host of method TOKENS with one
// credential of the empty owner; its token lives only in the token store.
// Adding stores the token, registers the host (SetForgeHost), hands the
// tokens over (ForgeTokenSync) and waits for the daemon's verdict in the
// mirror, at most verify_timeout; a token the daemon finds expired or
// under-permitted is taken back again, with any token stored before it put
// back. Removing deletes every owner's token of the host, in ascending
// order, before the daemon clears its tokens and drops the host.
//
// The pane keeps adds and removes from overlapping (busy disables its
// controls); the operations themselves do not refuse. Every text from the
// daemon or a forge is made visible (VisibleText::Escape) before it goes
// into a message. Main thread only.
#ifndef CORVANE_SETTINGS_ACCOUNTS_MODEL_H_
#define CORVANE_SETTINGS_ACCOUNTS_MODEL_H_

#include <QFuture>
#include <QObject>
#include <QTimeZone>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Settings/forge_token_sync.h"
#include "app/Corvane/Settings/token_store.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/forge_commands.h"
#include "app/OrvikClient/Sources/pause_clock.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::settings {

class AccountsModel : public QObject {
  Q_OBJECT

 public:
  using Clock = std::chrono::system_clock;

  // The public GitHub host, listed first; the Enterprise host the texts
  // give as an example.
  static constexpr char kPublicHost[] = "github.com";
  static constexpr char kExampleHost[] = "github.example.com";
  static constexpr std::chrono::seconds kVerifyTimeout{20};

  // All outlive the model; clock times the verdict's wait.
  AccountsModel(state::DaemonState& state, state::ForgeCommands& commands, TokenStore& store, ForgeTokenSync& sync,
                orvikclient::PauseClock& clock, std::chrono::milliseconds verify_timeout = kVerifyTimeout,
                QObject* parent = nullptr);
  ~AccountsModel() override;

  // The listed forge hosts (method set, state not NOT_SET_UP): the public
  // host first, then by host name.
  std::vector<corvane::v1::ForgeHost> Accounts() const;

  const std::string& token_input() const { return token_input_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool busy() const { return busy_; }
  void SetTokenInput(std::string text);
  void SetError(std::optional<std::string> text);
  void SetNotice(std::optional<std::string> text);

  // Whether the add button is enabled: not busy, a token (untrimmed), a
  // host that is not blank.
  bool CanAdd(const std::string& host, const std::string& token) const;
  // True when the account stays added (maybe with a notice); false when
  // refused or failed, with error saying why. Empties the token input.
  QFuture<bool> AddAccount(const std::string& host, const std::string& token);
  // On failure, error says why.
  QFuture<void> RemoveAccount(const std::string& host);

  // The account's status line at now, times in zone.
  static std::string StateText(const corvane::v1::ForgeHost& host, Clock::time_point now, const QTimeZone& zone);
  // "Token for acme expires in 2 days": the credential expiring first
  // within seven days, nothing when none does.
  static std::optional<std::string> ExpiryText(const corvane::v1::ForgeHost& host, Clock::time_point now);
  // The host's page for a new token with the scopes needed.
  static std::optional<std::string> GenerateURL(const std::string& host);
  // The host trimmed (blanks and tabs, not line breaks) and in lower case,
  // with an optional port; nothing for a scheme, path, user, inner blank,
  // line break, non-ASCII letter, or a dot or hyphen first or last.
  static std::optional<std::string> ValidHost(const std::string& text);
  // One or two capitals of the name's first words, "?" without words.
  static std::string Initials(const std::string& name);

 Q_SIGNALS:
  void AccountsChanged();
  void TokenInputChanged();
  void ErrorChanged();
  void NoticeChanged();
  void BusyChanged();

 private:
  struct Add;
  void SetBusy(bool busy);
  bool Listed(const std::string& host) const;
  // Every forge host of the mirror by name, with put in over its entry and
  // without dropped.
  std::vector<corvane::v1::ForgeHost> FreshHosts(const corvane::v1::ForgeHost* put,
                                                 const std::string& without) const;
  // The host once its state is a verdict; nothing after verify_timeout.
  void AwaitVerdict(const std::string& host, std::function<void(std::optional<corvane::v1::ForgeHost>)> done);
  // Puts the earlier token back, or deletes the item without one; failures
  // are ignored.
  void Restore(const std::optional<std::string>& earlier, const std::string& host, std::function<void()> done);
  // Takes a refused account back; the suffix tells of a failure doing so.
  void Discard(const std::string& host, const std::optional<std::string>& earlier,
               std::function<void(std::optional<std::string>)> done);

  state::DaemonState& state_;
  state::ForgeCommands& commands_;
  TokenStore& store_;
  ForgeTokenSync& sync_;
  orvikclient::PauseClock& clock_;
  std::chrono::milliseconds verify_timeout_;

  std::string token_input_;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  bool busy_ = false;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_ACCOUNTS_MODEL_H_
