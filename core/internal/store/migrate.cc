/*
 * Brings a database from the schema version held in its user_version up to kSchemaVersion, with an
 * integrity check and a snapshot for use beforehand. Migrate does its work in one transaction, so
 * a failed script leaves both the schema and the version as they were. Snapshot must run outside a
 * transaction, because VACUUM cannot run within one. CreateAtVersion applies the same scripts to
 * build a database at a chosen version.
 */
#include "core/internal/store/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/store/schema.h"
#include "core/internal/store/stmt.h"
#include "core/internal/store/store.h"
#include "core/internal/sys/error.h"

namespace corvane::store {

namespace {

// Runs every statement of a script in order.
errs::Error ExecScript(Call& call, std::string_view script) {
  // SQLite compiles one statement per call and points tail just past it. From "A; B;" the first
  // pass runs A and leaves " B;", the second runs B, and the third finds nothing and returns.
  while (true) {
    // Skip the blanks that separate statements, so the tail's end is found.
    size_t start = script.find_first_not_of(" \t\r\n;");
    if (start == std::string_view::npos) return errs::Error();
    script.remove_prefix(start);
    if (auto err = call.Check()) return err;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(call.db(), script.data(), static_cast<int>(script.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return call.Error(rc);
    if (stmt == nullptr) return errs::Error();  // only a comment was left
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    // Finalized before rc is looked at, so a failed step does not leak the statement.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return call.Error(rc);
    script.remove_prefix(static_cast<size_t>(tail - script.data()));
  }
}

// Whether something, a dangling link included, exists under name.
errs::Result<bool> Exists(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return sys::Errno("lstat " + name, errno);
}

// A complete, compacted copy of the database in a new file of its own.
errs::Error CopyInto(Call& call, const std::string& name) {
  // O_EXCL refuses a name that is already taken, so no earlier file is overwritten. Creating the
  // file here fixes its mode at 0600; VACUUM INTO accepts an existing file as long as it is empty.
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sys::Errno("open " + name, errno);
  errs::Error err;
  if (close(fd) != 0) err = sys::Errno("close " + name, errno);
  if (err.ok()) {
    // The name goes in as a bound value: no quoting to get wrong.
    Stmt st(call, "VACUUM INTO ?");
    st.Bind(name);
    err = st.Exec();
  }
  // Only reached once this call has created the file, so it removes its own partial copy and
  // nobody else's file.
  if (!err.ok()) unlink(name.c_str());
  return err;
}

}  // namespace

errs::Result<int> ReadUserVersion(Call& call) {
  Stmt st(call, "PRAGMA user_version");
  auto row = st.Step();
  if (!row.ok()) return row.error();
  if (!*row) return errs::New("no row");
  Row r(st);
  int64_t v = r.Int();
  if (r.err()) return r.err();
  // SQLite keeps user_version as a signed 32-bit number, so the cast loses nothing.
  return static_cast<int>(v);
}

errs::Error CheckIntegrity(Call& call) {
  // The argument stops the check at the first problem; a sound database gives the single row "ok".
  Stmt st(call, "PRAGMA quick_check(1)");
  auto row = st.Step();
  if (!row.ok()) return row.error();
  if (!*row) return errs::New("no row");
  Row r(st);
  std::string verdict = r.Text();
  if (r.err()) return r.err();
  if (verdict != "ok") {
    return errs::Errorf("{}: {}", SQLiteCode(SQLITE_CORRUPT), verdict);
  }
  return errs::Error();
}

errs::Error Snapshot(Call& call, const std::string& path, int version, const log::Logger& logger) {
  // Version 0 has no migrated schema to preserve, and at kSchemaVersion or above no migration will
  // follow.
  if (version <= 0 || version >= kSchemaVersion) return errs::Error();
  std::string name = fmt::format("{}.before-schema-{}", path, version);
  // For version 3 the names tried end in -3, then -3-2, then -3-3, until one is free.
  for (int n = 2;; n++) {
    auto taken = Exists(name);
    if (!taken.ok()) return errs::Wrap(taken.error(), "check snapshot path");
    if (!*taken) break;
    name = fmt::format("{}.before-schema-{}-{}", path, version, n);
  }
  if (auto err = CopyInto(call, name)) return errs::Wrap(err, "snapshot database before migration");
  logger.Info("database snapshot taken before migration",
              {{"path", name}, {"from_schema", version}, {"to_schema", kSchemaVersion}});
  return errs::Error();
}

errs::Error ApplyMigrations(Call& call, int from, int to) {
  // From 2 to 4 runs scripts 3 and 4; with from at or above to, nothing runs. The caller must hold
  // the transaction that makes the steps one unit.
  for (int n = from + 1; n <= to; n++) {
    if (auto err = ExecScript(call, MigrationScript(n))) {
      return errs::Errorf("apply migration {}: {}", n, err);
    }
    // A constant, never a value from outside.
    if (auto err = call.Exec(fmt::format("PRAGMA user_version = {}", n))) {
      return errs::Wrap(err, "set user_version");
    }
  }
  return errs::Error();
}

errs::Error Migrate(Call& call) {
  // Each early return below rolls back through the destructor, and user_version goes back with the
  // rest.
  Tx tx(call);
  // Deferred: a current database is read and nothing more.
  if (auto err = tx.Begin(/*immediate=*/false)) return errs::Wrap(err, "begin migration");
  auto version = ReadUserVersion(call);
  if (!version.ok()) return errs::Wrap(version.error(), "read user_version");
  if (*version > kSchemaVersion) {
    return errs::Errorf("database schema version {} is newer than supported {}", *version, kSchemaVersion);
  }
  if (auto err = ApplyMigrations(call, *version, kSchemaVersion)) return err;
  if (auto err = tx.Commit()) return errs::Wrap(err, "commit migration");
  return errs::Error();
}

errs::Error CreateAtVersion(const std::string& path, int version) {
  auto conn = Conn::Open(path);
  if (!conn.ok()) return conn.error();
  Call call(conn->get(), ctx::Background());
  if (call.err()) return call.err();
  // Must come before BEGIN: SQLite cannot switch to WAL inside a transaction.
  if (auto err = call.Exec("PRAGMA journal_mode = WAL")) return err;
  if (auto err = call.Exec("BEGIN")) return err;
  if (auto err = ApplyMigrations(call, 0, version)) return err;
  return call.Exec("COMMIT");
}

}  // namespace corvane::store
