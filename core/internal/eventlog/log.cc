/*
 * Keeps numbered JSON lines in one file opened with O_APPEND. Opening scans the whole file to
 * recover the highest number and the valid length, then settles a last line that lacks its line
 * feed. Append builds on both values and moves them forward only after a full write. The public
 * methods of an open log take mu_ and the private ones rely on that; Open itself needs no lock,
 * because nobody else has the object yet.
 */
#include "core/internal/eventlog/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::eventlog {

namespace {

const errs::Error kFileClosed = errs::New("file already closed");

errs::Error Closed(std::string_view op, const std::string& path) {
  return errs::Errorf("{} {}: {}", op, path, kFileClosed);
}

}  // namespace

errs::Result<std::unique_ptr<Log>> Log::Open(const std::string& path, log::Logger logger) {
  // O_NOFOLLOW: a link planted here must not lead the writes (and the
  // chmod) to another file.
  sys::Fd f(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f && errno == ELOOP) return errs::Errorf("open event log: {} is a symbolic link", path);
  if (!f) return errs::Wrap(sys::Errno("open " + path, errno), "open event log");
  // Asked of the descriptor, not the path, so the answer is about the very file that will be
  // written. O_RDWR keeps open from waiting for the other end of a FIFO on Linux, so this check is
  // reached.
  struct stat st;
  if (fstat(f.get(), &st) != 0) return errs::Wrap(sys::Errno("stat " + path, errno), "open event log");
  if (!S_ISREG(st.st_mode)) return errs::Errorf("open event log: {} is not a regular file", path);
  // An existing file may have been made with looser bits.
  if (fchmod(f.get(), 0600) != 0) return errs::Wrap(sys::Errno("chmod " + path, errno), "chmod event log");

  std::unique_ptr<Log> log(new Log(path, std::move(f)));
  // Keeps the highest number, not the latest: lines numbered 4, 9, 2 leave last_ at 9.
  auto count = [&](const errs::Result<Event>& event) {
    if (!event.ok()) {
      ++log->skipped_;
    } else if (event->Seq > log->last_) {
      log->last_ = event->Seq;
    }
  };
  // Only lines ended by a line feed reach the callback; a torn end comes back as the tail and is
  // not counted as skipped.
  auto tail = log->Scan([&](std::optional<std::string_view> line) {
    count(line ? DecodeLine(*line) : errs::Result<Event>(errs::New("line too long")));
  });
  if (!tail.ok()) return errs::Wrap(tail.error(), "read event log");

  int64_t size = tail->size;
  if (tail->length > 0) {
    // Above the limit the kept text is only a beginning and must not be decoded as the line.
    auto last = tail->length <= static_cast<int64_t>(kMaxLineBytes) ? DecodeLine(tail->text)
                                                                     : errs::Result<Event>(errs::New("line too long"));
    if (last.ok()) {
      // A whole record that only lacks its line feed.
      if (errs::Error err = log->WriteAll("\n")) return errs::Wrap(err, "complete last event");
      count(last);
      size += 1;
    } else {
      // A file of 100 bytes whose last 30 have no line feed is cut to 70.
      size -= tail->length;
      if (ftruncate(log->f_.get(), static_cast<off_t>(size)) != 0) {
        return errs::Wrap(sys::Errno("truncate " + path, errno), "truncate partial event");
      }
      logger.Warn("event log: cut a torn last line",
                  {{"path", path}, {"bytes", tail->length}, {"text", tail->text}});
    }
  }
  log->size_ = size;
  return log;
}

errs::Result<Event> Log::Append(Event event) {
  std::lock_guard lock(mu_);
  // Checked first, since last_ + 1 would wrap to 0.
  if (last_ == UINT64_MAX) return errs::Wrap(ErrExhausted, "append event");
  event.Seq = last_ + 1;
  if (event.Time.IsZero()) event.Time = clock::Now();
  auto line = EncodeLine(event);
  if (!line.ok()) return errs::Wrap(line.error(), "encode event");
  // Measured without the line feed, as Scan does, so a line of exactly kMaxLineBytes can be read
  // back.
  if (line->size() > kMaxLineBytes) {
    return errs::Errorf("append event: line of {} bytes exceeds {}", line->size(), kMaxLineBytes);
  }
  line->push_back('\n');

  errs::Error err = WriteAll(*line);
  // size_ and last_ are still those from before this append: one is the length to cut back to, the
  // other leaves the number free for the next try.
  if (err) {
    // O_APPEND puts the next write at the end again, so cutting the file
    // back is all a roll-back needs.
    if (f_ && ftruncate(f_.get(), static_cast<off_t>(size_)) != 0) {
      errs::Error rollback = errs::Wrap(sys::Errno("truncate " + path_, errno), "roll back partial write");
      err = errs::Join(err.message() + "; " + rollback.message(), {err, rollback});
    }
    return errs::Wrap(err, "append event");
  }
  size_ += static_cast<int64_t>(line->size());
  last_ = event.Seq;
  return event;
}

errs::Error Log::WriteAll(const std::string& line) {
  if (!f_) return Closed("write", path_);
  // One write: a short one is rolled back rather than continued.
  auto n = sys::WriteSome(f_.get(), line);
  if (!n.ok()) return errs::Wrap(n.error(), "write " + path_);
  if (*n != line.size()) return ErrShortWrite;
  return {};
}

errs::Result<Log::Tail> Log::Scan(const std::function<void(std::optional<std::string_view>)>& line) {
  if (!f_) return Closed("read", path_);
  Tail tail;  // the line being gathered
  char buf[64 * 1024];
  for (;;) {
    // tail.size doubles as the read offset.
    ssize_t n = sys::RetryEINTR([&] { return pread(f_.get(), buf, sizeof buf, static_cast<off_t>(tail.size)); });
    if (n < 0) return sys::Errno("read " + path_, errno);
    if (n == 0) return tail;
    tail.size += n;
    std::string_view data(buf, static_cast<size_t>(n));
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view part = data.substr(0, nl);
      tail.length += static_cast<int64_t>(part.size());
      // The text stops growing at the limit while length goes on counting, so an overlong line is
      // recognised without being held.
      if (tail.text.size() < kMaxLineBytes) {
        tail.text.append(part.substr(0, kMaxLineBytes - tail.text.size()));
      }
      if (nl == std::string_view::npos) break;
      if (tail.length > static_cast<int64_t>(kMaxLineBytes)) {
        line(std::nullopt);
      } else {
        // The view points into tail.text, cleared right after, so the callback must not keep it.
        line(tail.text);
      }
      tail.text.clear();
      tail.length = 0;
      data.remove_prefix(nl + 1);
    }
  }
}

// Reads the file from its start on each call with the lock held, so appends wait meanwhile.
errs::Result<std::vector<Event>> Log::Since(uint64_t seq) {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  auto tail = Scan([&](std::optional<std::string_view> line) {
    if (!line) return;
    auto event = DecodeLine(*line);
    if (event.ok() && event->Seq > seq) out.push_back(std::move(*event));
  });
  if (!tail.ok()) return errs::Wrap(tail.error(), "read event log");
  return out;
}

int Log::Skipped() const {
  std::lock_guard lock(mu_);
  return skipped_;
}

errs::Error Log::Close() {
  std::lock_guard lock(mu_);
  if (!f_) return {};
  // Linux frees the descriptor even when close reports an error.
  if (close(f_.release()) != 0) return errs::Wrap(sys::Errno("close " + path_, errno), "close event log");
  return {};
}

}  // namespace corvane::eventlog
