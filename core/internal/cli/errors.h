// How a failed command ends the program.
//
// Commands print nothing when they fail: they return one error, and the
// program entry writes the error line "orvik: <text>" on standard error and
// ends with status 1. A command that must end with another status, or with
// no line at all, returns an exitCodeError instead:
//
//   if (any_check_failed) return ExitCodeError(1);
#ifndef CORVANE_CLI_ERRORS_H_
#define CORVANE_CLI_ERRORS_H_

#include <optional>
#include <ostream>
#include <string>

#include "core/internal/errs/error.h"

namespace corvane::cli {

// An error that carries only an exit status; its text is "exit status N".
// Statuses outside 0..255 become 1.
errs::Error ExitCodeError(int status);

// The status of the first exitCodeError in err's chain, if any.
std::optional<int> ExitCodeOf(const errs::Error& err);

// The text shown for err: the status message alone when its chain holds a
// failed remote call (rpc/status.h), whatever context was wrapped around it;
// otherwise its full text.
std::string ErrText(const errs::Error& err);

// Writes "orvik: <ErrText>\n", the text escaped with line feeds and tabs
// kept. Write errors are ignored: there is nowhere left to report them.
void PrintError(std::ostream& w, const errs::Error& err);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_ERRORS_H_
