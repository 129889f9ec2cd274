// ForgeKeychain: the token store on the Secret Service (libsecret), in
// place of a keychain of our own. The token is only ever in the Secret
// Service; nothing of it reaches a file of ours, a log or an error text.
//
// One item per token, with the attributes service (DefaultService() in the
// application), host and owner (possibly empty), the label
// "Corvane forge token (<host>)" and the token as UTF-8 bytes.
//
// Nothing ever prompts: searches load secrets but never ask to unlock, and
// Save and Delete first check that the items they touch are unlocked, so a
// locked store fails with "keychain error 2" instead of waiting on an
// unlock dialog. Calls are asynchronous on the main thread's GLib context
// (Qt's event loop on Linux); their futures resolve on the main thread.
//
//   ForgeKeychain store(ForgeKeychain::DefaultService());
//   store.Token("github.com", "").then([](errs::Result<std::optional<std::string>> t) { ... });
#ifndef CORVANE_SETTINGS_FORGE_KEYCHAIN_H_
#define CORVANE_SETTINGS_FORGE_KEYCHAIN_H_

#include <string>

#include "app/Corvane/Settings/token_store.h"

namespace corvane::settings {

class ForgeKeychain : public TokenStore {
 public:
  // The build's bundle id followed by ".forge".
  static std::string DefaultService();

  explicit ForgeKeychain(std::string service) : service_(std::move(service)) {}

  const std::string& service() const { return service_; }

  state::Done Save(const std::string& host, const std::string& owner, const std::string& token) override;
  state::Reply<std::optional<std::string>> Token(const std::string& host, const std::string& owner) override;
  state::Reply<std::vector<std::string>> Owners(const std::string& host) override;
  state::Done Delete(const std::string& host, const std::string& owner) override;

 private:
  std::string service_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_FORGE_KEYCHAIN_H_
