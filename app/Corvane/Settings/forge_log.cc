/*
 * Defines the logging category that the hand-over's error messages go to.
 */
#include "app/Corvane/Settings/forge_log.h"

namespace corvane::settings {

Q_LOGGING_CATEGORY(ForgeLog, "io.mirelot.corvane.forge")

}  // namespace corvane::settings
