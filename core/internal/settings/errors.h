// The errors of the settings registry. Callers test for them with errs::Is;
// the texts are what users read after the key ("settings: unknown key "foo"").
#ifndef CORVANE_SETTINGS_ERRORS_H_
#define CORVANE_SETTINGS_ERRORS_H_

#include "core/internal/errs/error.h"

namespace corvane::settings {

inline const errs::Error ErrUnknownKey = errs::New("settings: unknown key");
inline const errs::Error ErrSetInFile = errs::New("settings: set in config.toml");
inline const errs::Error ErrInvalid = errs::New("settings: invalid value");

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_ERRORS_H_
