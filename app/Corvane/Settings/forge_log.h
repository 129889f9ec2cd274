// The token hand-over's log category, "io.mirelot.corvane.forge". Host
// names and error texts only: never a token.
#ifndef CORVANE_SETTINGS_FORGE_LOG_H_
#define CORVANE_SETTINGS_FORGE_LOG_H_

#include <QLoggingCategory>

namespace corvane::settings {

Q_DECLARE_LOGGING_CATEGORY(ForgeLog)

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_FORGE_LOG_H_
