// The settings' Qt logging category: "io.mirelot.corvane.app", the
// application's general category.
#ifndef CORVANE_SETTINGS_SETTINGS_LOG_H_
#define CORVANE_SETTINGS_SETTINGS_LOG_H_

#include <QLoggingCategory>

namespace corvane::settings {

Q_DECLARE_LOGGING_CATEGORY(SettingsLog)

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_SETTINGS_LOG_H_
