/*
 * Defines the log category that the header declares, in one place.
 */
#include "app/Corvane/State/app_log.h"

namespace corvane::state {

Q_LOGGING_CATEGORY(AppLog, "io.mirelot.corvane.app")

}  // namespace corvane::state
