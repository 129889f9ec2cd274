// Log: the daemon's durable, append-only record of what happened, one JSON
// line per Event in "events.jsonl".
//
//   auto log = eventlog::Log::Open(paths.EventLog());
//   if (!log.ok()) return log.error();
//   if ((*log)->Skipped() > 0) logger.Warn("event log has unreadable lines", ...);
//   auto written = (*log)->Append({.Type = "workspace.script", ...});
//
// The file is only written in normal operation. Opening reads it once: a
// torn last line (a crash during a write) is cut off, unreadable lines are
// counted and left alone, and numbering continues after the highest "seq",
// so the log's numbers grow for the file's whole life. A failed append is
// rolled back by truncating the file to its length before the append.
//
// Every operation is serialised by the log's own lock; it is safe from any
// thread.
#ifndef CORVANE_EVENTLOG_LOG_H_
#define CORVANE_EVENTLOG_LOG_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/eventlog/event.h"
#include "core/internal/sys/fd.h"

namespace corvane::eventlog {

// A write that took fewer bytes than it was given without reporting why.
inline const errs::Error ErrShortWrite = errs::New("short write");

class Log {
 public:
  // Opens path for appending, creating it when missing; the file's mode
  // becomes 0600 either way.
  static errs::Result<std::unique_ptr<Log>> Open(const std::string& path);

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes event as the next line and returns it as written: Seq is always
  // the log's next number, whatever the caller gave, and a zero Time
  // becomes now.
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
  errs::Result<std::string> ReadAll();

  mutable std::mutex mu_;
  const std::string path_;
  sys::Fd f_;
  uint64_t last_ = 0;  // the highest "seq" in the file
  int64_t size_ = 0;   // length of the file's valid contents
  int skipped_ = 0;
};

}  // namespace corvane::eventlog

#endif  // CORVANE_EVENTLOG_LOG_H_
