// Logger: structured log lines, one JSON object per line.
//
//   {"time":"2026-12-16T19:17:20.123456789Z","level":"INFO","msg":"call","method":"/x.v1.S/M","duration":"1.2ms"}
//
// "time" (UTC, RFC 3339 with nanoseconds), "level" and "msg" come first,
// then the logger's own attributes (With), then the call's, in call order.
//
//   log::Logger logger(STDERR_FILENO);
//   log::Logger conns = logger.With({{"component", "listener"}});
//   conns.Warn("rejecting connection", {{"uid", uid}, {"err", err}});
//
// A Logger is a cheap handle. Copies and loggers made with With share one
// output and one level; each line is written with a single write() under
// the output's lock, so lines from many threads never interleave. Failed
// writes are ignored: logging never fails the caller.
//
// Outside input must not grow the log without bound: texts are cut to
// kMaxValueBytes (attr.h), and a warning or error repeated word for word
// within 10 s is written once and then counted, the count going out as the
// same line with "repeated":<n> (fold.h) once per interval, before the next
// different warning, and when the last copy of the logger goes.
#ifndef CORVANE_LOG_LOGGER_H_
#define CORVANE_LOG_LOGGER_H_

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"
#include "core/internal/log/attr.h"
#include "core/internal/log/level.h"

namespace corvane::log {

class Logger {
 public:
  // Discards every line.
  Logger();
  // Writes to fd, which stays the caller's and must outlive the logger.
  explicit Logger(int fd, Level level = Level::kInfo);
  // Writes to the descriptor of f directly, bypassing its buffer.
  explicit Logger(std::FILE* f, Level level = Level::kInfo);
  // Hands each line, one JSON object and its line feed, to writer, one line
  // at a time; for outputs that change while the program runs. writer stays
  // with the logger's output.
  using Writer = std::function<void(std::string_view line)>;
  explicit Logger(Writer writer, Level level = Level::kInfo);
  // Appends to the file at path, created with mode 0600 when missing; the
  // descriptor closes with the last copy of the logger.
  static errs::Result<Logger> Open(const std::string& path, Level level = Level::kInfo);

  // Lines below level are dropped, for this logger and all that share its
  // output.
  void SetLevel(Level level);
  Level level() const;
  bool Enabled(Level level) const;

  // A logger that puts attrs on every line, before the line's own.
  Logger With(std::initializer_list<Attr> attrs) const;

  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  // For attributes gathered at run time.
  void LogAttrs(Level level, std::string_view msg, std::span<const Attr> attrs) const;

 private:
  struct Output;
  explicit Logger(std::shared_ptr<Output> out) : out_(std::move(out)) {}

  std::shared_ptr<Output> out_;
  std::string prefix_;  // the With attributes, already as JSON members
};

// The process-wide logger: standard error at INFO until SetDefault.
Logger Default();
void SetDefault(Logger logger);

}  // namespace corvane::log

#endif  // CORVANE_LOG_LOGGER_H_
