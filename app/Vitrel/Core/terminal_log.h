// The terminal core's log: the process's logger with category "terminal"
// (the widget library logs through Qt under its own TerminalLog).
// No clipboard content ever goes into it.
#ifndef CORVANE_VITREL_CORE_TERMINAL_LOG_H_
#define CORVANE_VITREL_CORE_TERMINAL_LOG_H_

#include "core/internal/log/logger.h"

namespace corvane::vitrel {

inline log::Logger CoreLog() { return log::Default().With({{"category", "terminal"}}); }

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_TERMINAL_LOG_H_
