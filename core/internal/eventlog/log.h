// Log: the daemon's durable, append-only record of what happened, one JSON
// line per Event in "events.jsonl".
//
//   auto log = eventlog::Log::Open(paths.EventLog());
//   if (!log.ok()) return log.error();
//   if ((*log)->Skipped() > 0) logger.Warn("event log has unreadable lines", ...);
//   auto written = (*log)->Append({.Type = "workspace.script", ...});
//
// The file is only written in normal operation. Opening reads it once, a
// block at a time: a last line without its line feed is completed when it
// is a whole record and otherwise (a crash during a write) cut off, with a
// warning saying what was cut; unreadable lines are counted and left alone;
// numbering continues after the highest "seq", so the log's numbers grow
// for the file's whole life and are never handed out twice: after
// 18446744073709551615 appends are refused. A failed append is rolled back
// by truncating the file to its length before the append.
//
// Every operation is serialised by the log's own lock; it is safe from any
// thread.
#ifndef CORVANE_EVENTLOG_LOG_H_
#define CORVANE_EVENTLOG_LOG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/eventlog/event.h"
#include "core/internal/log/logger.h"
#include "core/internal/sys/fd.h"

namespace corvane::eventlog {

// A write that took fewer bytes than it was given without reporting why.
inline const errs::Error ErrShortWrite = errs::New("short write");

// The file holds the highest number there is; nothing more can be appended.
inline const errs::Error ErrExhausted = errs::New("event log: sequence numbers exhausted");

// The longest line, line feed excluded, that Append writes and Open reads;
// a longer line in the file is unreadable.
inline constexpr size_t kMaxLineBytes = 4 << 20;

class Log {
 public:
  // Opens path for appending, creating it when missing; the file's mode
  // becomes 0600 either way. A symbolic link or anything but a regular file
  // at path is refused: "open event log: <path> is a symbolic link", "...
  // is not a regular file". A cut line is reported to logger.
  static errs::Result<std::unique_ptr<Log>> Open(const std::string& path,
                                                 log::Logger logger = log::Default());

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes event as the next line and returns it as written: Seq is always
  // the log's next number, whatever the caller gave, and a zero Time
  // becomes now. ErrExhausted when there is no next number; "line of <n>
  // bytes exceeds 4194304" for an event too large.
  errs::Result<Event> Append(Event event);

  // Every readable record numbered above seq, in file order.
  errs::Result<std::vector<Event>> Since(uint64_t seq);

  // Unreadable lines found by Open.
  int Skipped() const;

  // Closing twice is no error; appending afterwards is.
  errs::Error Close();

 private:
  Log(std::string path, sys::Fd f) : path_(std::move(path)), f_(std::move(f)) {}

  errs::Error WriteAll(const std::string& line);
  // Reads the file from its start and calls line for each line, without
  // its line feed; a line over kMaxLineBytes comes as nullopt. Returns the
  // bytes after the last line feed (at most kMaxLineBytes of them kept),
  // their full length, and the length of all that was read.
  struct Tail {
    std::string text;
    int64_t length = 0;
    int64_t size = 0;
  };
  errs::Result<Tail> Scan(const std::function<void(std::optional<std::string_view>)>& line);

  mutable std::mutex mu_;
  const std::string path_;
  sys::Fd f_;
  uint64_t last_ = 0;  // the highest "seq" in the file
  int64_t size_ = 0;   // length of the file's valid contents
  int skipped_ = 0;
};

}  // namespace corvane::eventlog

#endif  // CORVANE_EVENTLOG_LOG_H_
