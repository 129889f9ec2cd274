// The application's general log category, "io.mirelot.corvane.app", for
// every part of the program that has no category of its own. The daemon's
// unit logs to the client library's "io.mirelot.corvane.daemon".
#ifndef CORVANE_STATE_APP_LOG_H_
#define CORVANE_STATE_APP_LOG_H_

#include <QLoggingCategory>

namespace corvane::state {

Q_DECLARE_LOGGING_CATEGORY(AppLog)

}  // namespace corvane::state

#endif  // CORVANE_STATE_APP_LOG_H_
