// Errors of system calls, as "<op>: <reason>" in lower case:
//
//   sys::Errno("mkdir /home/u/.orvik", ENOTDIR)  -> "mkdir /home/u/.orvik: not a directory"
//
// The few reasons that callers act on wrap a sentinel, so that they can be
// told apart with errs::Is rather than by their text:
//
//   if (errs::Is(err, sys::ErrNotExist)) ...
#ifndef CORVANE_SYS_ERROR_H_
#define CORVANE_SYS_ERROR_H_

#include <string>
#include <string_view>

#include "core/internal/errs/error.h"

namespace corvane::sys {

inline const errs::Error ErrNotExist = errs::New("file does not exist");     // ENOENT
inline const errs::Error ErrExist = errs::New("file already exists");        // EEXIST
inline const errs::Error ErrPermission = errs::New("permission denied");     // EACCES, EPERM

// The platform's reason for errnum, starting in lower case.
std::string Reason(int errnum);

// "<op>: <reason>"; just the reason when op is empty.
errs::Error Errno(std::string_view op, int errnum);

}  // namespace corvane::sys

#endif  // CORVANE_SYS_ERROR_H_
