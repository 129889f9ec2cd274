// The application's general log category, "io.mirelot.corvane.app", for
// every part of the program that has no category of its own. The daemon's
// unit logs to the client library's "io.mirelot.corvane.daemon".
#ifndef CORVANE_APP_APP_LOG_H_
#define CORVANE_APP_APP_LOG_H_

#include <QLoggingCategory>

namespace corvane::app {

Q_DECLARE_LOGGING_CATEGORY(AppLog)

}  // namespace corvane::app

#endif  // CORVANE_APP_APP_LOG_H_
