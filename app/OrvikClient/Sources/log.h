// The client library's log categories: "io.mirelot.corvane.daemon" (launcher,
// version check, daemon commands) and "io.mirelot.corvane.events" (event
// stream). Texts are logged whole.
#ifndef CORVANE_ORVIKCLIENT_LOG_H_
#define CORVANE_ORVIKCLIENT_LOG_H_

#include <QLoggingCategory>

namespace corvane::orvikclient {

Q_DECLARE_LOGGING_CATEGORY(DaemonLog)
Q_DECLARE_LOGGING_CATEGORY(EventsLog)

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_LOG_H_
