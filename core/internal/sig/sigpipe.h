// The process's SIGPIPE policy: a reader that went away must not end a
// long-running process; writes to it fail with EPIPE instead.
//
//   sig::IgnoreSigpipe();  // first thing in main or the daemon's run
//
// Children started by proc get the default handling back.
#ifndef CORVANE_SIG_SIGPIPE_H_
#define CORVANE_SIG_SIGPIPE_H_

namespace corvane::sig {

// Sets SIGPIPE to SIG_IGN for the whole process. Idempotent.
void IgnoreSigpipe();

}  // namespace corvane::sig

#endif  // CORVANE_SIG_SIGPIPE_H_
