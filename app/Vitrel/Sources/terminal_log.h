// The terminal view library's log category, "io.mirelot.corvane.terminal".
// Texts are logged whole; clipboard content never is.
#ifndef CORVANE_VITREL_TERMINAL_LOG_H_
#define CORVANE_VITREL_TERMINAL_LOG_H_

#include <QLoggingCategory>

namespace corvane::vitrel {

Q_DECLARE_LOGGING_CATEGORY(TerminalLog)

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_TERMINAL_LOG_H_
