/*
 * Owns one SQLite connection and lets one call at a time use it. A Call queues for its turn, notes
 * its thread as the holder and arms the interrupter with its context; its end disarms the
 * interrupter before passing the turn on. Statements and transactions run inside a held Call.
 * Cancellation reaches a running statement by sqlite3_interrupt from the context's callback and by
 * a progress handler that polls a flag and the deadline. Prepared statements are cached on the
 * connection and reused between calls.
 */
#include "core/internal/store/conn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "core/internal/store/errors.h"
#include "core/internal/sys/error.h"

namespace corvane::store {

namespace {

const errs::Error ErrClosed = errs::New("database is closed");
const errs::Error ErrReentered = errs::New("store called again from the thread that holds its connection");

constexpr int kBusyTimeoutMs = 5000;
// Statements kept prepared; the rest (rare shapes) are finalized after use.
constexpr size_t kMaxCachedStatements = 128;
// Virtual machine steps between looks at the cancellation flag.
constexpr int kProgressSteps = 1000;

// A nonzero result makes SQLite abort the statement with SQLITE_INTERRUPT. The deadline is
// compared here as well, so a statement stops in time even if no callback fires; 0 means there is
// none.
int OnProgress(void* arg) {
  auto* intr = static_cast<Interrupter*>(arg);
  if (intr->cancelled.load(std::memory_order_relaxed)) return 1;
  int64_t deadline = intr->deadline_ns.load(std::memory_order_relaxed);
  if (deadline == 0) return 0;
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() >= deadline ? 1 : 0;
}

// SQLite may fail without giving a handle, for lack of memory; then the bare result code is all
// there is to describe.
errs::Error SqliteOpenError(sqlite3* db, int rc) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return errs::Join(msg, {SQLiteCode(code)});
}

}  // namespace

errs::Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path, log::Logger logger) {
  // SQLite would create the file with the umask's mode; the database is the
  // user's alone.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sys::Errno("open " + path, errno);
  // Opening served to create the file with its mode; a file that exists already keeps the mode it
  // has.
  close(fd);

  // Memory statistics would take a process-wide lock on every allocation
  // SQLite makes; nothing reads them. Only possible before the first open.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;

  sqlite3* db = nullptr;
  // SQLite's own mutex on the connection is left out because Turns already keeps callers apart.
  // Any use of the handle outside a held turn, other than sqlite3_interrupt, would break that.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    errs::Error err = SqliteOpenError(db, rc);
    // A failed open can still leave a handle behind, which has to be closed.
    sqlite3_close_v2(db);
    return err;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Outside any transaction: the pragma is a no-op inside one.
  rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    errs::Error err = SqliteOpenError(db, rc);
    sqlite3_close_v2(db);
    return err;
  }
  std::unique_ptr<Conn> conn(new Conn(db, std::move(logger)));
  // SQLite keeps a bare pointer to the interrupter. It stays valid because the destructor closes
  // the database before the members go.
  sqlite3_progress_handler(db, kProgressSteps, OnProgress, conn->intr_.get());
  return conn;
}

Conn::Conn(sqlite3* db, log::Logger logger)
    : db_(db), intr_(std::make_shared<Interrupter>()), log_(std::move(logger)) {
  intr_->db = db;
}

void Conn::NoteFull(const errs::Error& err) {
  // The exchange makes the first failure log and later ones stay quiet until a commit succeeds and
  // NoteWritten resets the flag.
  if (!full_.exchange(true)) log_.Error("disk full, writes refused", {{"err", err}});
}

void Conn::NoteWritten() {
  if (full_.exchange(false)) log_.Info("disk space available again");
}

Conn::~Conn() { (void)Close(); }

// Turns are granted in order of arrival. A waiter queues itself and sleeps until Release grants it
// the turn or its context ends, in which case it leaves the queue and returns the context's error.
errs::Error Turns::Acquire(const ctx::Context& ctx) {
  std::unique_lock lock(mu_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return errs::Error();
  }
  Waiter self;
  auto pos = queue_.insert(queue_.end(), &self);
  // Unlocked before registering, as the callback takes the same mutex and may run at once if the
  // context has already ended.
  lock.unlock();
  {
    ctx::Registration wake = ctx::AfterFunc(ctx, [&] {
      std::lock_guard l(mu_);
      self.cv.notify_one();
    });
    lock.lock();
    // A deadline nobody enforces is seen by waiting until it.
    std::optional<ctx::SteadyTime> deadline = ctx.Deadline();
    // Both conditions are looked at again after each wake, since a condition variable can wake
    // without cause.
    while (!self.granted && !ctx.Done()) {
      if (deadline) {
        self.cv.wait_until(lock, *deadline);
      } else {
        self.cv.wait(lock);
      }
    }
    lock.unlock();  // the registration may wait for its function, which locks
  }
  lock.lock();
  // A grant counts even if the context ended meanwhile: the turn is already this waiter's, and
  // returning an error would leave it held by nobody. Without a grant the waiter is still queued,
  // so pos can be erased.
  if (self.granted) return errs::Error();
  queue_.erase(pos);
  return ctx.Err();
}

void Turns::Release() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  // held_ stays true during the handover, so a newcomer cannot slip in ahead of the waiter.
  // Notifying under the lock also matters: the waiter lives on its thread's stack and cannot
  // vanish before the lock is released.
  next->granted = true;
  next->cv.notify_one();
}

errs::Error Conn::Close() {
  if (turns_.Acquire(ctx::Background())) return errs::Error();
  struct Release {
    Turns& t;
    ~Release() { t.Release(); }
  } release{turns_};
  // A second Close, such as the destructor's after an explicit one, ends here.
  if (db_ == nullptr) return errs::Error();
  {
    std::lock_guard ilock(intr_->mu);
    // Cleared under the interrupter's mutex, so a late cancellation finds no handle and does not
    // interrupt a closed database.
    intr_->db = nullptr;
  }
  // sqlite3_close refuses while prepared statements remain, so the cached ones go first.
  FinalizeAll();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    errs::Error err = SqliteOpenError(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return err;
  }
  db_ = nullptr;
  return errs::Error();
}

int Conn::Prepare(std::string_view sql, bool cache, sqlite3_stmt** out, CachedStmt** entry) {
  *entry = nullptr;
  auto it = cache ? cache_.find(std::string(sql)) : cache_.end();
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    *entry = &it->second;
    *out = it->second.stmt;
    return SQLITE_OK;
  }
  // If the same text is cached but in use, a second statement is prepared outside the cache and
  // finalized by Release; sharing one would disturb the outer query's position and binds.
  bool keep = cache && it == cache_.end() && cache_.size() < kMaxCachedStatements;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              keep ? SQLITE_PREPARE_PERSISTENT : 0, out, nullptr);
  if (rc != SQLITE_OK) return rc;
  if (keep) *entry = &cache_.emplace(std::string(sql), CachedStmt{*out, true}).first->second;
  return SQLITE_OK;
}

void Conn::Release(sqlite3_stmt* stmt, CachedStmt* entry) {
  if (stmt == nullptr) return;
  sqlite3_reset(stmt);
  if (entry == nullptr) {
    sqlite3_finalize(stmt);
    return;
  }
  // A reset keeps the bound values, so they are cleared separately before the next user gets the
  // statement.
  sqlite3_clear_bindings(stmt);
  entry->in_use = false;
}

void Conn::FinalizeAll() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
}

Call::Call(Conn* conn, const ctx::Context& ctx) : conn_(conn), ctx_(ctx) {
  if (conn_ == nullptr) {
    err_ = ErrClosed;
    return;
  }
  // A nested call would wait for itself forever.
  if (conn_->owner_.load() == std::this_thread::get_id()) {
    err_ = ErrReentered;
    return;
  }
  if (auto err = conn_->turns_.Acquire(ctx_)) {
    err_ = err;
    return;
  }
  // The database may have been closed, or the context ended, while this call waited. The turn is
  // returned by hand because held_ is still false and the destructor would skip it.
  if (conn_->db_ == nullptr || ctx_.Done()) {
    err_ = conn_->db_ == nullptr ? ErrClosed : ctx_.Err();
    conn_->turns_.Release();
    return;
  }
  held_ = true;
  conn_->owner_.store(std::this_thread::get_id());
  id_ = ++conn_->calls_;
  std::shared_ptr<Interrupter> intr = conn_->intr_;
  {
    std::lock_guard ilock(intr->mu);
    intr->current = id_;
    intr->cancelled.store(false);
    std::optional<ctx::SteadyTime> deadline = ctx_.Deadline();
    intr->deadline_ns.store(
        deadline ? std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count() : 0);
  }
  uint64_t id = id_;
  // The callback holds the interrupter and the id, not the Call, so it may outlive both call and
  // connection. Once another call is current the ids differ and it does nothing.
  reg_ = ctx::AfterFunc(ctx_, [intr, id] {
    std::lock_guard ilock(intr->mu);
    if (intr->current != id || intr->db == nullptr) return;
    // The flag is needed besides the interrupt, which affects statements already running; one
    // started just afterwards is stopped by the progress handler.
    intr->cancelled.store(true);
    sqlite3_interrupt(intr->db);
  });
}

Call::~Call() {
  if (!held_) return;
  reg_.Stop();
  Shield();
  // The owner is cleared before the turn is passed on. Done afterwards, it could wipe the id the
  // next holder has just stored.
  conn_->owner_.store(std::thread::id());
  conn_->turns_.Release();
}

// Cuts the call off from its context: no later cancellation or deadline reaches the connection.
// Used at the end of a call and before a rollback.
void Call::Shield() {
  std::lock_guard ilock(conn_->intr_->mu);
  if (conn_->intr_->current == id_) conn_->intr_->current = 0;
  conn_->intr_->cancelled.store(false);
  conn_->intr_->deadline_ns.store(0);
}

errs::Error Call::Error(int rc) const {
  // An interrupt caused by the context is reported as the context's own error, so callers can tell
  // a cancellation from a timeout.
  if ((rc & 0xff) == SQLITE_INTERRUPT && ctx_.Done()) return ctx_.Err();
  // Both the extended and the primary code, so a caller can ask for
  // "a constraint failed" as well as for the precise kind.
  std::vector<errs::Error> codes{SQLiteCode(rc)};
  // The low byte is the primary code. SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19,
  // SQLITE_CONSTRAINT, so both are attached.
  if ((rc & 0xff) != rc) codes.push_back(SQLiteCode(rc & 0xff));
  errs::Error err = errs::Join(sqlite3_errmsg(conn_->db_), std::move(codes));
  if ((rc & 0xff) == SQLITE_FULL) conn_->NoteFull(err);
  return err;
}

errs::Error Call::Exec(std::string_view sql) {
  if (auto err = Check()) return err;
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  int rc = sqlite3_exec(conn_->db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Error(rc);
  return errs::Error();
}

errs::Error Tx::Begin(bool immediate) {
  if (auto err = call_.Exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN")) return err;
  // Set after BEGIN has succeeded, so Rollback does nothing for a transaction that did not start.
  open_ = true;
  return errs::Error();
}

errs::Error Tx::Commit() {
  // On failure open_ stays true, so a later Rollback still cleans up.
  if (auto err = call_.Exec("COMMIT")) return err;
  call_.conn().NoteWritten();
  open_ = false;
  return errs::Error();
}

void Tx::Rollback() {
  if (!open_) return;
  open_ = false;
  // Without this the cancellation that ended the work would also abort the ROLLBACK and leave the
  // transaction open for the next caller.
  call_.Shield();
  // An interrupted statement may have ended the transaction already.
  if (sqlite3_get_autocommit(call_.db())) return;
  sqlite3_exec(call_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace corvane::store
