// Stmt: one prepared statement of a Call, with values bound in order.
//
//   Stmt st(call, "SELECT name FROM projects WHERE id = ?");
//   st.Bind(id);
//   auto row = st.Step();             // true: a row is ready
//   if (!row.ok()) return errs::Wrap(row.error(), "get project");
//   Row r(st);
//   std::string name = r.Text();
//   if (r.err()) ...
//
// Failures to prepare or bind are kept and reported by the next Step or
// Exec, so call sites check once. The statement is reset and handed back to
// the connection's cache when destroyed.
#ifndef CORVANE_STORE_STMT_H_
#define CORVANE_STORE_STMT_H_

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/conn.h"

namespace corvane::store {

class Stmt {
 public:
  // once: a statement of a shape that seldom repeats, finalized after use
  // instead of kept in the connection's cache.
  Stmt(Call& call, std::string_view sql, bool once = false);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Each Bind fills the next parameter.
  Stmt& Bind(std::string_view text);
  Stmt& Bind(const char* text) { return Bind(std::string_view(text)); }
  Stmt& Bind(const std::string& text) { return Bind(std::string_view(text)); }
  Stmt& Bind(int64_t n);
  Stmt& Bind(int n) { return Bind(static_cast<int64_t>(n)); }
  Stmt& Bind(bool b) { return Bind(static_cast<int64_t>(b ? 1 : 0)); }
  Stmt& Bind(double d);
  Stmt& Bind(clock::Time t);                        // Unix milliseconds
  Stmt& Bind(const std::optional<clock::Time>& t);  // NULL when absent
  Stmt& Bind(std::optional<int32_t> n);             // NULL when absent
  Stmt& BindBlob(std::string_view bytes);           // never NULL, even empty
  Stmt& BindNull();
  // Text bound without a copy: it must stay as it is until the statement
  // is reset or destroyed. For values bound row after row.
  Stmt& BindRef(std::string_view text);

  // Makes the statement ready to run again: the next Bind fills the first
  // parameter. Cheaper than a new Stmt for each row of a loop.
  void Reset();

  // Advances; true when a row is ready, false when done.
  errs::Result<bool> Step();
  // Steps until done, ignoring rows.
  errs::Error Exec();
  // Rows changed by the last Exec.
  int64_t Changes() const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Call& call_;
  sqlite3_stmt* stmt_ = nullptr;
  Conn::CachedStmt* entry_ = nullptr;
  int next_ = 1;
  errs::Error err_;
  int64_t changes_ = 0;
};

// The columns of the current row, read in select order. The first column
// that does not hold what the reader asks for (NULL where a value is
// required, text where an integer is) sets err() and later reads return
// empty values.
class Row {
 public:
  explicit Row(const Stmt& st) : st_(st.raw()) {}

  std::string Text();
  // The same into out, whose storage is kept: for rows read in a loop.
  void TextTo(std::string& out);
  std::string Blob();  // text or blob, as bytes
  int64_t Int();
  uint64_t Uint() { return static_cast<uint64_t>(Int()); }  // same 64 bits
  bool Bool() { return Int() != 0; }
  double Real();
  clock::Time Time();
  std::optional<clock::Time> OptTime();
  std::optional<int32_t> OptInt32();

  const errs::Error& err() const { return err_; }

 private:
  // The next column's index, or -1 after an error.
  int Next(int want_type, bool nullable);

  sqlite3_stmt* st_;
  int col_ = 0;
  errs::Error err_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_STMT_H_
