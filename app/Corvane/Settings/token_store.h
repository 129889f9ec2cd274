// TokenStore: where the application keeps forge access tokens, one per host
// and owner (a GitHub user or organisation; empty for the single token of
// an account added in the Accounts pane). ForgeKeychain is the real one.
//
// Every call answers through a future resolved on the main thread; none
// blocks. A missing item is never an error: Token gives nothing, Owners an
// empty list, Delete succeeds, Save creates. Any other failure is an error
// carrying a KeychainError.
#ifndef CORVANE_SETTINGS_TOKEN_STORE_H_
#define CORVANE_SETTINGS_TOKEN_STORE_H_

#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/reply.h"

namespace corvane::settings {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // Stores or replaces the token of host and owner.
  virtual state::Done Save(const std::string& host, const std::string& owner, const std::string& token) = 0;
  // The stored token; nothing when there is no item.
  virtual state::Reply<std::optional<std::string>> Token(const std::string& host, const std::string& owner) = 0;
  // The owners that have an item for host, ascending.
  virtual state::Reply<std::vector<std::string>> Owners(const std::string& host) = 0;
  virtual state::Done Delete(const std::string& host, const std::string& owner) = 0;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_TOKEN_STORE_H_
