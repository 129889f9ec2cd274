// The store's sentinel errors, and the identities of SQLite's result codes.
//
// Operations return the four sentinels bare, so callers test them with
// errs::Is(err, store::ErrNotFound). Every other failure is wrapped with the
// operation's phrase ("get project: " + cause); when the cause is SQLite's,
// it wraps SQLiteCode of the extended and of the primary result code, so a
// caller can still ask whether, say, a constraint refused the write:
//
//   errs::Is(err, store::SQLiteCode(SQLITE_CONSTRAINT))
//
// (SQLite reports an ON DELETE RESTRICT refusal as SQLITE_CONSTRAINT_TRIGGER
// with the text "FOREIGN KEY constraint failed", a missing parent row as
// SQLITE_CONSTRAINT_FOREIGNKEY.)
//
// A statement interrupted because the caller's context ended reports the
// context's own error (ctx::ErrCanceled or ctx::ErrDeadlineExceeded).
#ifndef CORVANE_STORE_ERRORS_H_
#define CORVANE_STORE_ERRORS_H_

#include "core/internal/errs/error.h"

namespace corvane::store {

// A single-row read found no row, or a write keyed by an id changed none.
inline const errs::Error ErrNotFound = errs::New("store: not found");
// A project was created with the path of an existing project.
inline const errs::Error ErrDuplicatePath = errs::New("store: project path already registered");
// A workspace with a live session was deleted.
inline const errs::Error ErrLiveSessions = errs::New("store: workspace has live sessions");
// An ended session that already names its replacement was restored again.
inline const errs::Error ErrAlreadyRestored = errs::New("store: session already restored");

// The one error value standing for SQLite's extended result code, for
// example 787 (SQLITE_CONSTRAINT_FOREIGNKEY). Its text is SQLite's name for
// the code; the same code always gives the same identity.
errs::Error SQLiteCode(int extended_code);

}  // namespace corvane::store

#endif  // CORVANE_STORE_ERRORS_H_
