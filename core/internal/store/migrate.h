// Bringing a database file to the current schema: the copy taken before an
// upgrade and the migrations themselves. Store::Open runs them in order; the
// tests use them to build files of older versions.
#ifndef CORVANE_STORE_MIGRATE_H_
#define CORVANE_STORE_MIGRATE_H_

#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "core/internal/store/conn.h"

namespace corvane::store {

// PRAGMA user_version.
errs::Result<int> ReadUserVersion(Call& call);

// Fails unless the whole file reads as a sound database.
errs::Error CheckIntegrity(Call& call);

// For a version 1..12: copies the database to "<path>.before-schema-<v>",
// or the first free "<path>.before-schema-<v>-<n>" from n = 2, as a new
// 0600 file. Nothing for a new (0) or current file.
errs::Error Snapshot(Call& call, const std::string& path, int version, const log::Logger& logger);

// Applies every migration after the stored version in one transaction;
// refuses a newer version. On failure nothing of the run stays.
errs::Error Migrate(Call& call);

// Applies migrations from+1 .. to inside the caller's transaction, setting
// user_version after each.
errs::Error ApplyMigrations(Call& call, int from, int to);

// Creates the file at path holding the schema of the given version and
// nothing else, as the daemon of that version would have left it. For
// tests of upgrades.
errs::Error CreateAtVersion(const std::string& path, int version);

}  // namespace corvane::store

#endif  // CORVANE_STORE_MIGRATE_H_
