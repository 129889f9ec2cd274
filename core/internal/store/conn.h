// The store's one SQLite connection, and the way an operation holds it.
//
// Conn owns the sqlite3 handle and a small cache of prepared statements.
// An operation takes the connection with a Call, which waits until no other
// operation holds it and, while held, interrupts the running statement when
// the caller's context ends. Tx is a transaction inside a Call, rolled back
// unless committed.
//
//   Call call(conn, ctx);
//   if (call.err()) return errs::Wrap(call.err(), "get project");
//   Stmt st(call, "SELECT ...");
#ifndef CORVANE_STORE_CONN_H_
#define CORVANE_STORE_CONN_H_

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/internal/ctx/after_func.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"

namespace corvane::store {

// What the progress handler and the context callback of the Call in
// progress look at.
struct Interrupter {
  std::mutex mu;
  sqlite3* db = nullptr;  // null once closed
  uint64_t current = 0;   // the Call that may be interrupted; 0: none
  std::atomic<bool> cancelled{false};
  // The Call's deadline in steady-clock nanoseconds, 0: none. Seen by the
  // progress handler, so a deadline interrupts without a timer.
  std::atomic<int64_t> deadline_ns{0};
};

// Hands the connection to one Call at a time, first come first served. A
// waiter wakes when the connection is handed to it or its context ends.
class Turns {
 public:
  // Waits for the connection; the context's error when it ended first.
  errs::Error Acquire(const ctx::Context& ctx);
  // Hands the connection to the longest waiter, or frees it.
  void Release();

 private:
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };

  std::mutex mu_;
  bool held_ = false;
  std::list<Waiter*> queue_;
};

class Conn {
 public:
  // Creates the file with mode 0600 when missing and opens it with extended
  // result codes, foreign keys and the busy timeout. The journal mode is
  // left alone: callers check the file before anything writes to it.
  // logger hears of a full disk once per episode (see NoteFull).
  static errs::Result<std::unique_ptr<Conn>> Open(const std::string& path, log::Logger logger = log::Logger());

  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Waits for the Call in progress (and those queued before), then closes.
  // Idempotent.
  errs::Error Close();

  // A full disk refuses every write until space is freed. The first refusal
  // of an episode is logged as an error ("disk full, writes refused"), the
  // rest are not; the next write that succeeds ends the episode, logged as
  // "disk space available again".
  void NoteFull(const errs::Error& err);
  void NoteWritten();

 private:
  friend class Call;
  friend class Stmt;

  Conn(sqlite3* db, log::Logger logger);

  struct CachedStmt {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  // A prepared statement for sql, from the cache when free there; *entry
  // is its cache entry, or null for a statement finalized after use.
  int Prepare(std::string_view sql, bool cache, sqlite3_stmt** out, CachedStmt** entry);
  void Release(sqlite3_stmt* stmt, CachedStmt* entry);
  void FinalizeAll();

  sqlite3* db_;
  Turns turns_;
  std::atomic<std::thread::id> owner_{};
  std::shared_ptr<Interrupter> intr_;
  uint64_t calls_ = 0;
  std::unordered_map<std::string, CachedStmt> cache_;
  const log::Logger log_;
  std::atomic<bool> full_{false};
};

// The connection held for one operation.
class Call {
 public:
  // Waits for the connection; err() tells why it could not be had (the
  // context ended, the store is closed, or the thread already holds it).
  Call(Conn* conn, const ctx::Context& ctx);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const errs::Error& err() const { return err_; }
  const ctx::Context& context() const { return ctx_; }
  sqlite3* db() const { return conn_->db_; }
  Conn& conn() const { return *conn_; }

  // The error for a failed SQLite call: the context's error when the
  // statement was interrupted because it ended, else SQLite's message
  // wrapping SQLiteCode(rc).
  errs::Error Error(int rc) const;
  // The context's error once it has ended; checked before each statement.
  errs::Error Check() const { return ctx_.Err(); }
  // Runs statements that take no values (DDL, pragmas, transaction control).
  errs::Error Exec(std::string_view sql);
  // Stops interrupting this call, for the clean-up that must run anyway.
  void Shield();

 private:
  Conn* conn_ = nullptr;
  ctx::Context ctx_;
  errs::Error err_;
  bool held_ = false;
  uint64_t id_ = 0;
  ctx::Registration reg_;
};

// A transaction; rolled back when destroyed uncommitted.
class Tx {
 public:
  explicit Tx(Call& call) : call_(call) {}
  ~Tx() { Rollback(); }
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  // Immediate takes the write lock at once, so a writer never fails half-way
  // for a lock another process holds; deferred suits a transaction that may
  // only read.
  errs::Error Begin(bool immediate = true);
  errs::Error Commit();
  // Ends the transaction without keeping its writes, even when the context
  // has ended. Idempotent.
  void Rollback();

 private:
  Call& call_;
  bool open_ = false;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_CONN_H_
