#include "core/internal/store/store.h"

#include <map>
#include <mutex>

#include "core/internal/store/conn.h"
#include "core/internal/store/migrate.h"
#include "core/internal/store/stmt.h"

namespace corvane::store {

errs::Error SQLiteCode(int extended_code) {
  static std::mutex mu;
  static std::map<int, errs::Error>* codes = new std::map<int, errs::Error>();
  std::lock_guard lock(mu);
  auto [it, added] = codes->try_emplace(extended_code);
  if (added) it->second = errs::New(sqlite3_errstr(extended_code));
  return it->second;
}

namespace {

// WAL lets readers of other processes (the sqlite3 shell) look without
// blocking the daemon; NORMAL syncs at checkpoints, which in WAL mode keeps
// the file sound across a power loss and loses at most the last commits.
errs::Error EnableWAL(Call& call) {
  Stmt st(call, "PRAGMA journal_mode = WAL");
  auto row = st.Step();
  if (!row.ok()) return row.error();
  if (!*row) return errs::New("journal mode: no answer");
  Row r(st);
  std::string mode = r.Text();
  if (r.err()) return r.err();
  if (mode != "wal") return errs::Errorf("journal mode is {}, not wal", mode);
  return call.Exec("PRAGMA synchronous = NORMAL");
}

}  // namespace

errs::Result<Store> Store::Open(const ctx::Context& ctx, const std::string& path, log::Logger logger) {
  auto conn = Conn::Open(path, logger);
  if (!conn.ok()) return errs::Wrap(conn.error(), "open database");
  {
    Call call(conn->get(), ctx);
    if (call.err()) return errs::Wrap(call.err(), "open database");
    // Read before anything can write: a newer file, or one that is no
    // database at all, must stay exactly as it is.
    auto version = ReadUserVersion(call);
    if (!version.ok()) return errs::Wrap(version.error(), "read user_version");
    if (*version > kSchemaVersion) {
      return errs::Errorf("database schema version {} is newer than supported {}", *version, kSchemaVersion);
    }
    if (auto err = CheckIntegrity(call)) return errs::Wrap(err, "check database");
    if (auto err = EnableWAL(call)) return errs::Wrap(err, "open database");
    if (auto err = Snapshot(call, path, *version, logger)) return err;
    if (auto err = Migrate(call)) return err;
  }
  return Store(std::move(*conn));
}

Store::Store(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

errs::Error Store::Close() {
  if (!conn_) return errs::Error();
  return conn_->Close();
}

}  // namespace corvane::store
