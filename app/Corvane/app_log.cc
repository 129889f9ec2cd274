/*
 * Defines the AppLog category object that the header only declares.
 */
#include "app/Corvane/app_log.h"

namespace corvane::app {

Q_LOGGING_CATEGORY(AppLog, "io.mirelot.corvane.app")

}  // namespace corvane::app
