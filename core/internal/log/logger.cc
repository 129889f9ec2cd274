/*
 * Builds log lines and sends them to an output shared between loggers. LogAttrs checks the level,
 * assembles the body without a lock and hands it to Output::Write, which passes it through the
 * fold under the output's mutex and emits what comes back. Copies and With children hold the same
 * Output, so level, fold and destination are common to them, while the prefix belongs to each
 * logger. The default logger is one more such handle, behind a mutex of its own.
 */
#include "core/internal/log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/strfmt/json.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/log/fold.h"

namespace corvane::log {

// What loggers share through their shared_ptr. The destination is fixed at construction and the
// level is atomic, so Discards and Enabled read them without taking mu.
struct Logger::Output {
  Output(int fd, bool owned, Level level) : fd(fd), owned(owned), level(static_cast<int>(level)) {}
  Output(Writer writer, Level level)
      : fd(-1), owned(false), writer(std::move(writer)), level(static_cast<int>(level)) {}
  // Runs when the last logger goes, so nobody else can hold mu. The held-back count has to be
  // written before the descriptor closes.
  ~Output() {
    if (!Discards()) {
      std::string out;
      fold.Flush(clock::Now(), out);
      Emit(out);
    }
    if (owned) close(fd);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool Discards() const { return fd < 0 && !writer; }

  void Write(Level level, clock::Time now, std::string_view body) {
    if (Discards()) return;
    std::lock_guard lock(mu);
    std::string out;
    fold.Add(level, now, body, out);
    Emit(out);
  }

  // Writes whole lines, each on its own, so that a full disk drops lines
  // rather than tearing one; the caller holds mu or is the last owner.
  void Emit(std::string_view lines) {
    while (!lines.empty()) {
      // Add can return two lines at once, a count and then a new warning. The loop relies on the
      // line feed: without one, npos + 1 would be 0 and nothing would be removed from lines.
      size_t end = lines.find('\n') + 1;  // every line ends in one
      std::string_view line = lines.substr(0, end);
      lines.remove_prefix(end);
      // Write calls the writer with mu held, so a writer must not log to this same output.
      if (writer) {
        writer(line);
      } else {
        // A failed write has nowhere to be reported.
        (void)sys::WriteWhole(fd, line);
      }
    }
  }

  const int fd;  // -1: the writer, or discard without one
  const bool owned;
  const Writer writer;
  std::atomic<int> level;
  std::mutex mu;
  detail::Fold fold;  // guarded by mu
};

namespace {

// The leading comma is right because members are only ever placed after "msg".
void AppendMember(std::string& out, const Attr& a) {
  out.push_back(',');
  AppendBoundedJSONString(out, a.key);
  out.push_back(':');
  a.value.AppendJSON(out);
}

}  // namespace

Logger::Logger() : Logger(std::make_shared<Output>(-1, false, Level::kInfo)) {}

Logger::Logger(int fd, Level level) : Logger(std::make_shared<Output>(fd, false, level)) {}

Logger::Logger(std::FILE* f, Level level) : Logger(fileno(f), level) {}

Logger::Logger(Writer writer, Level level) : Logger(std::make_shared<Output>(std::move(writer), level)) {}

errs::Result<Logger> Logger::Open(const std::string& path, Level level) {
  // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
  // out of programs started with exec. The mode applies only on creation; an existing file keeps
  // its own.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errs::Wrap(sys::Errno("open " + path, errno), "open log");
  return Logger(std::make_shared<Output>(fd, true, level));
}

// Relaxed order is enough, as no other data is published through the level.
void Logger::SetLevel(Level level) { out_->level.store(static_cast<int>(level), std::memory_order_relaxed); }

Level Logger::level() const { return static_cast<Level>(out_->level.load(std::memory_order_relaxed)); }

bool Logger::Enabled(Level level) const {
  return !out_->Discards() && static_cast<int>(level) >= out_->level.load(std::memory_order_relaxed);
}

// Attributes are turned to JSON once, here, and later lines just copy the text. The child extends
// its own copy of the prefix, so the parent's lines do not change.
Logger Logger::With(std::initializer_list<Attr> attrs) const {
  Logger child = *this;
  for (const Attr& a : attrs) AppendMember(child.prefix_, a);
  return child;
}

void Logger::Debug(std::string_view msg, std::initializer_list<Attr> attrs) const {
  Log(Level::kDebug, msg, attrs);
}

void Logger::Info(std::string_view msg, std::initializer_list<Attr> attrs) const {
  Log(Level::kInfo, msg, attrs);
}

void Logger::Warn(std::string_view msg, std::initializer_list<Attr> attrs) const {
  Log(Level::kWarn, msg, attrs);
}

void Logger::Error(std::string_view msg, std::initializer_list<Attr> attrs) const {
  Log(Level::kError, msg, attrs);
}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
  LogAttrs(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
}

void Logger::LogAttrs(Level level, std::string_view msg, std::span<const Attr> attrs) const {
  if (!Enabled(level)) return;
  clock::Time now = clock::Now();
  // The line from "level" on; the output puts the time in front.
  std::string body;
  // Only a first estimate; the body grows when attributes or escapes need more.
  body.reserve(96 + msg.size() + prefix_.size());
  body.append(R"("level":")");
  body.append(LevelName(level));
  body.append(R"(","msg":)");
  AppendBoundedJSONString(body, msg);
  body.append(prefix_);
  for (const Attr& a : attrs) AppendMember(body, a);
  body.append("}\n");
  out_->Write(level, now, body);
}

namespace {

// Also never destroyed, so it can still be locked during static destruction.
std::mutex& DefaultMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Never destroyed, so logging stays possible during static destruction.
Logger& DefaultLogger() {
  static auto* logger = new Logger(STDERR_FILENO, Level::kInfo);
  return *logger;
}

}  // namespace

// Returns a copy, which keeps its output alive even if SetDefault replaces the logger meanwhile.
Logger Default() {
  std::lock_guard lock(DefaultMutex());
  return DefaultLogger();
}

// If the old default was the last user of its output, that output is flushed and closed here, with
// the mutex held.
void SetDefault(Logger logger) {
  std::lock_guard lock(DefaultMutex());
  DefaultLogger() = std::move(logger);
}

}  // namespace corvane::log
