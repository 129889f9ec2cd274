// The yes/no question asked before a change that needs the user's consent.
//
//   if (!yes) {
//     if (auto err = AskYes(inv, "Apply?")) return err;  // ErrAborted on "no"
//   }
#ifndef CORVANE_CLI_ASK_H_
#define CORVANE_CLI_ASK_H_

#include <ostream>
#include <string>
#include <string_view>

#include "core/internal/cli/invocation.h"
#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"

namespace corvane::cli {

// The answer was not yes.
inline const errs::Error ErrAborted = errs::New("aborted");

struct AnswerLine {
  std::string text;  // the bytes read, the line feed included when there was one
  bool ended;        // the input ended before a line feed
};

// Reads fd one byte at a time up to and including the first line feed, or
// to the end of input, so that nothing after the answer is consumed. Fails
// only on a read error.
errs::Result<AnswerLine> ReadLine(int fd);

// Writes question, " [y/N] " to err and reads the answer from in. Nil when
// the answer, trimmed and lower-cased, is "y" or "yes"; otherwise
// ErrAborted, after a line feed on err when the input ended so that the
// next output starts on a line of its own. A read error gives
// "read answer: ...".
errs::Error AskYes(int in, std::ostream& err, std::string_view question);

// askYes on the command's standard input and standard error.
errs::Error AskYes(const Invocation& inv, std::string_view question);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_ASK_H_
