/*
 * Ignores SIGPIPE process-wide; an ignored signal stays ignored across execve.
 */
#include "core/internal/sig/sigpipe.h"

#include <signal.h>

namespace corvane::sig {

void IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace corvane::sig
