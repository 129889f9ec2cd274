/*
 * Defines the logging category that callers reach through SettingsLog().
 */
#include "app/Corvane/Settings/settings_log.h"

namespace corvane::settings {

Q_LOGGING_CATEGORY(SettingsLog, "io.mirelot.corvane.app")

}  // namespace corvane::settings
