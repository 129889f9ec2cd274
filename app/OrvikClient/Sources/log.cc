/*
 * Defines the two logging categories that the client's code writes to.
 */
#include "app/OrvikClient/Sources/log.h"

namespace corvane::orvikclient {

Q_LOGGING_CATEGORY(DaemonLog, "io.mirelot.corvane.daemon")
Q_LOGGING_CATEGORY(EventsLog, "io.mirelot.corvane.events")

}  // namespace corvane::orvikclient
