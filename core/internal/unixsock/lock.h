// Lock files: one holder per path across processes, and the holder's
// process id for whoever wants to find it.
//
//   auto lock = unixsock::Lock(paths.DaemonLock());
//   if (errs::Is(lock.error(), unixsock::ErrLocked)) ... another daemon runs
//   unixsock::WritePID(*lock);
//   ... work ...
//   unixsock::ClearPID(*lock);   // on the way out; closing releases the lock
//
// The lock is an exclusive flock on an open descriptor of the file: it lasts
// while the descriptor stays open and ends with the process, so a crashed
// holder leaves its pid behind but never a held lock. The file holds nothing
// or the holder's pid and a line feed ("4711\n").
#ifndef CORVANE_UNIXSOCK_LOCK_H_
#define CORVANE_UNIXSOCK_LOCK_H_

#include <sys/types.h>

#include <string>

#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::unixsock {

inline const errs::Error ErrLocked = errs::New("unixsock: lock is held");
inline const errs::Error ErrNoPID = errs::New("unixsock: lock file records no pid");

// Opens path (created 0600 when missing) and locks it without waiting.
// ErrLocked, bare, when another descriptor holds it. A symbolic link at path
// is refused: "unixsock: open lock: <path> is a symbolic link". A file removed or
// replaced between the open and the lock is opened again, at most three
// times in all; then "unixsock: lock <path> keeps changing".
errs::Result<sys::Fd> Lock(const std::string& path);

// Replaces the content with the calling process's pid and a line feed.
errs::Error WritePID(const sys::Fd& lock);

// Empties the file.
errs::Error ClearPID(const sys::Fd& lock);

// The positive pid recorded at path, read without taking the lock. A missing
// file or one without a positive decimal number (surrounding white space
// allowed; only its first 32 bytes are read) gives ErrNoPID, bare.
errs::Result<pid_t> ReadPID(const std::string& path);

// Whether process pid holds the lock on the file at path: one of its
// descriptors is that file and carries the exclusive lock, as
// /proc/<pid>/fdinfo shows. A pid whose descriptors cannot be read (another
// user's process, say) gives "unixsock: holder of <path>: ...".
errs::Result<bool> HoldsLock(pid_t pid, const std::string& path);

}  // namespace corvane::unixsock

#endif  // CORVANE_UNIXSOCK_LOCK_H_
