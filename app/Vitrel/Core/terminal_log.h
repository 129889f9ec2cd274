// The terminal core's log: the process's logger with category "terminal".
// No clipboard content ever goes into it.
#ifndef CORVANE_VITREL_CORE_TERMINAL_LOG_H_
#define CORVANE_VITREL_CORE_TERMINAL_LOG_H_

#include "core/internal/log/logger.h"

namespace corvane::vitrel {

inline log::Logger TerminalLog() { return log::Default().With({{"category", "terminal"}}); }

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_TERMINAL_LOG_H_
