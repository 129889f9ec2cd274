// KeychainError: how a token store call failed, by the Secret Service
// library's error code. Attached as a detail to the errs::Error the store
// reports, whose text is Description() ("keychain error 2"); it never
// carries a token.
#ifndef CORVANE_SETTINGS_KEYCHAIN_ERROR_H_
#define CORVANE_SETTINGS_KEYCHAIN_ERROR_H_

#include <cstdint>
#include <string>

#include "core/internal/errs/error.h"

namespace corvane::settings {

struct KeychainError {
  // libsecret's SecretError codes, or the D-Bus layer's where the service
  // itself cannot be reached.
  static constexpr int32_t kIsLocked = 2;     // SECRET_ERROR_IS_LOCKED
  static constexpr int32_t kNoSuchObject = 3;  // SECRET_ERROR_NO_SUCH_OBJECT

  int32_t status = 0;

  std::string Description() const { return "keychain error " + std::to_string(status); }
  errs::Error ToError() const { return errs::WithDetail(errs::New(Description()), *this); }
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_KEYCHAIN_ERROR_H_
