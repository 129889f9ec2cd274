/*
 * Runs one SQL statement on a Call's connection and decodes its rows with type checks. The
 * constructor prepares the statement, the Bind family fills its parameters in order, Step or Exec
 * runs it, and a Row reads the columns of the ready row left to right through Next. Stmt keeps a
 * failed prepare, bind or step and Row a failed read, so later calls on the same object do no
 * work. A Row borrows the raw handle, so its Stmt must outlive it and stay on that row while it
 * reads.
 */
#include "core/internal/store/stmt.h"

#include <fmt/format.h>

#include "core/internal/store/codec.h"

namespace corvane::store {

// Keeps a reference to call, which the destructor uses too, so the Call must outlive the Stmt.
Stmt::Stmt(Call& call, std::string_view sql, bool once) : call_(call) {
  if (auto err = call_.Check()) {
    err_ = err;
    return;
  }
  int rc = call_.conn().Prepare(sql, !once, &stmt_, &entry_);
  if (rc != SQLITE_OK) {
    err_ = call_.Error(rc);
    stmt_ = nullptr;
  }
}

// Also runs after a failed prepare, so Release can be handed a null statement.
Stmt::~Stmt() { call_.conn().Release(stmt_, entry_); }

Stmt& Stmt::Bind(std::string_view text) {
  if (!err_.ok() || stmt_ == nullptr) return *this;
  // SQLITE_TRANSIENT: the caller's text may not outlive the statement.
  int rc = sqlite3_bind_text64(stmt_, next_++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) err_ = call_.Error(rc);
  return *this;
}

Stmt& Stmt::Bind(int64_t n) {
  if (!err_.ok() || stmt_ == nullptr) return *this;
  int rc = sqlite3_bind_int64(stmt_, next_++, n);
  if (rc != SQLITE_OK) err_ = call_.Error(rc);
  return *this;
}

Stmt& Stmt::Bind(double d) {
  if (!err_.ok() || stmt_ == nullptr) return *this;
  int rc = sqlite3_bind_double(stmt_, next_++, d);
  if (rc != SQLITE_OK) err_ = call_.Error(rc);
  return *this;
}

Stmt& Stmt::Bind(clock::Time t) { return Bind(ToMillis(t)); }

Stmt& Stmt::Bind(const std::optional<clock::Time>& t) { return t ? Bind(ToMillis(*t)) : BindNull(); }

Stmt& Stmt::Bind(std::optional<int32_t> n) { return n ? Bind(static_cast<int64_t>(*n)) : BindNull(); }

Stmt& Stmt::BindBlob(std::string_view bytes) {
  if (!err_.ok() || stmt_ == nullptr) return *this;
  // A null pointer would bind NULL, which the NOT NULL columns refuse.
  static const char kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  int rc = sqlite3_bind_blob64(stmt_, next_++, data, bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) err_ = call_.Error(rc);
  return *this;
}

Stmt& Stmt::BindNull() {
  if (!err_.ok() || stmt_ == nullptr) return *this;
  int rc = sqlite3_bind_null(stmt_, next_++);
  if (rc != SQLITE_OK) err_ = call_.Error(rc);
  return *this;
}

Stmt& Stmt::BindRef(std::string_view text) {
  if (!err_.ok() || stmt_ == nullptr) return *this;
  // A null pointer would bind NULL.
  const char* data = text.empty() ? "" : text.data();
  int rc = sqlite3_bind_text64(stmt_, next_++, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) err_ = call_.Error(rc);
  return *this;
}

// Earlier bindings and err_ survive: a parameter not bound again keeps its last value, and a
// failed bind still fails the next Step.
void Stmt::Reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
  next_ = 1;
  changes_ = 0;
}

errs::Result<bool> Stmt::Step() {
  if (!err_.ok()) return err_;
  if (auto err = call_.Check()) return err;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    // Only INSERT, UPDATE and DELETE set this count; after other statements it is still that of an
    // earlier write.
    changes_ = sqlite3_changes64(call_.db());
    // A write outside a transaction is committed now.
    if (!sqlite3_stmt_readonly(stmt_) && sqlite3_get_autocommit(call_.db())) call_.conn().NoteWritten();
    return false;
  }
  err_ = call_.Error(rc);
  return err_;
}

// Runs through to done even when rows come back, since Step records the change count only there.
errs::Error Stmt::Exec() {
  for (;;) {
    auto row = Step();
    if (!row.ok()) return row.error();
    if (!*row) return errs::Error();
  }
}

int64_t Stmt::Changes() const { return changes_; }

namespace {

const char* TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "NULL";
  }
}

}  // namespace

int Row::Next(int want_type, bool nullable) {
  if (!err_.ok()) return -1;
  int i = col_++;
  if (i >= sqlite3_column_count(st_)) {
    err_ = errs::Errorf("column {} is past the last one", i);
    return -1;
  }
  int type = sqlite3_column_type(st_, i);
  // Integers widen to real but not the reverse: a stored 3 satisfies Real(), while 3.5 read with
  // Int() fails as "real where integer is wanted".
  bool fits = type == want_type || (type == SQLITE_NULL && nullable) ||
              (want_type == SQLITE_TEXT && type == SQLITE_BLOB) ||
              (want_type == SQLITE_BLOB && type == SQLITE_TEXT) ||
              (want_type == SQLITE_FLOAT && type == SQLITE_INTEGER);
  if (!fits) {
    const char* name = sqlite3_column_name(st_, i);
    err_ = errs::Errorf("column {} ({}): {} where {} is wanted", i, name ? name : "?", TypeName(type),
                        TypeName(want_type));
    return -1;
  }
  return i;
}

std::string Row::Text() {
  std::string out;
  TextTo(out);
  return out;
}

void Row::TextTo(std::string& out) {
  out.clear();
  int i = Next(SQLITE_TEXT, false);
  if (i < 0) return;
  // The text call comes before the byte count because it may convert the value and change its
  // length.
  const unsigned char* p = sqlite3_column_text(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  if (p) out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::string Row::Blob() {
  int i = Next(SQLITE_BLOB, false);
  if (i < 0) return {};
  const void* p = sqlite3_column_blob(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  // SQLite gives a null pointer for a zero-length blob, so null here means empty, not failed.
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

int64_t Row::Int() {
  int i = Next(SQLITE_INTEGER, false);
  return i < 0 ? 0 : sqlite3_column_int64(st_, i);
}

double Row::Real() {
  int i = Next(SQLITE_FLOAT, false);
  return i < 0 ? 0 : sqlite3_column_double(st_, i);
}

// A failed read yields the time for 0 milliseconds; only err() tells it from a stored 0.
clock::Time Row::Time() { return FromMillis(Int()); }

std::optional<clock::Time> Row::OptTime() {
  int i = Next(SQLITE_INTEGER, true);
  // Absent stands for both NULL and a failed read, which err() tells apart.
  if (i < 0 || sqlite3_column_type(st_, i) == SQLITE_NULL) return std::nullopt;
  return FromMillis(sqlite3_column_int64(st_, i));
}

std::optional<int32_t> Row::OptInt32() {
  int i = Next(SQLITE_INTEGER, true);
  if (i < 0 || sqlite3_column_type(st_, i) == SQLITE_NULL) return std::nullopt;
  int64_t v = sqlite3_column_int64(st_, i);
  // 2147483647 passes and 2147483648 fails; without this test the cast would change the value
  // silently.
  if (v < INT32_MIN || v > INT32_MAX) {
    err_ = errs::Errorf("column {}: {} is out of range for a 32-bit integer", i, v);
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

}  // namespace corvane::store
