// The session supervisor's sentinel errors. Each is reported wrapped by a
// detail ("session: ended: session abcdefghijk2") and tested by identity:
//
//   if (errs::Is(err, session::supervisor::ErrRunning)) ...
//
// The daemon maps each one to a status code at its RPC boundary.
#ifndef CORVANE_SESSION_SUPERVISOR_ERRORS_H_
#define CORVANE_SESSION_SUPERVISOR_ERRORS_H_

#include "core/internal/errs/error.h"

namespace corvane::session::supervisor {

inline const errs::Error ErrInvalid = errs::New("session: invalid request");
inline const errs::Error ErrEnded = errs::New("session: ended");
inline const errs::Error ErrRunning = errs::New("session: still running");
inline const errs::Error ErrNotStarted = errs::New("session: not started");
inline const errs::Error ErrInputFull = errs::New("session: input queue full");
inline const errs::Error ErrTooOld = errs::New("session too old for input");
inline const errs::Error ErrRestoring = errs::New("session: restore in progress");
inline const errs::Error ErrAttachmentExpired = errs::New("session: an attached file expired; add it again");
inline const errs::Error ErrStart = errs::New("session: start failed");

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_ERRORS_H_
