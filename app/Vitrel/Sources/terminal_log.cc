/*
 * Defines the logging category that the terminal view's messages go through.
 */
#include "app/Vitrel/Sources/terminal_log.h"

namespace corvane::vitrel {

Q_LOGGING_CATEGORY(TerminalLog, "io.mirelot.corvane.terminal")

}  // namespace corvane::vitrel
