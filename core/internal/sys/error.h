// Errors of system calls. Every package reports an errno through Errno, so
// that all of them read alike, "<op>: <reason>" in lower case:
//
//   sys::Errno("mkdir /home/u/.orvik", ENOTDIR)  -> "mkdir /home/u/.orvik: not a directory"
//
// The error keeps the errno as a detail, found anywhere in a chain of
// wrapped errors with ErrnoOf. The reasons that callers act on also wrap a
// sentinel, so that they can be told apart with errs::Is rather than by
// their text:
//
//   if (errs::Is(err, sys::ErrWouldBlock)) return;  // wait for the descriptor
//   if (sys::ErrnoOf(err) == EMFILE) ...
#ifndef CORVANE_SYS_ERROR_H_
#define CORVANE_SYS_ERROR_H_

#include <string_view>

#include "core/internal/errs/error.h"

namespace corvane::sys {

inline const errs::Error ErrNotExist = errs::New("file does not exist");                 // ENOENT
inline const errs::Error ErrExist = errs::New("file already exists");                    // EEXIST
inline const errs::Error ErrPermission = errs::New("permission denied");                 // EACCES, EPERM
inline const errs::Error ErrWouldBlock = errs::New("operation would block");             // EAGAIN, EWOULDBLOCK
inline const errs::Error ErrBrokenPipe = errs::New("broken pipe");                       // EPIPE
inline const errs::Error ErrConnReset = errs::New("connection reset by peer");           // ECONNRESET
inline const errs::Error ErrNoSpace = errs::New("no space left on device");              // ENOSPC, EDQUOT
// Not an errno: more data than the caller's limit (ReadAll, ReadFile).
inline const errs::Error ErrTooLarge = errs::New("larger than the limit");

// The detail an Errno error carries.
struct ErrnoDetail {
  int value;
};

// "<op>: <reason>", or just the reason when op is empty; the reason is the
// platform's text for errnum starting in lower case. Carries errnum as an
// ErrnoDetail and wraps the sentinel above that matches it, if any.
errs::Error Errno(std::string_view op, int errnum);

// The errno of the first Errno error in err's chain, or 0 when there is
// none (nil, or an error that no system call made).
int ErrnoOf(const errs::Error& err);

}  // namespace corvane::sys

#endif  // CORVANE_SYS_ERROR_H_
