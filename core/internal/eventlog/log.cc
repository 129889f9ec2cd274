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

// Calls f with each complete line of contents, without its line feed.
template <typename F>
void ForEachLine(std::string_view contents, F f) {
  size_t start = 0;
  for (size_t nl = contents.find('\n'); nl != std::string_view::npos; nl = contents.find('\n', start)) {
    f(contents.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

errs::Result<std::unique_ptr<Log>> Log::Open(const std::string& path) {
  sys::Fd f(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!f) return errs::Wrap(sys::Errno("open " + path, errno), "open event log");
  // An existing file may have been made with looser bits.
  if (fchmod(f.get(), 0600) != 0) return errs::Wrap(sys::Errno("chmod " + path, errno), "chmod event log");

  std::unique_ptr<Log> log(new Log(path, std::move(f)));
  auto contents = log->ReadAll();
  if (!contents.ok()) return errs::Wrap(contents.error(), "read event log");

  std::string_view kept = *contents;
  if (!kept.empty() && kept.back() != '\n') {
    size_t nl = kept.rfind('\n');
    kept = nl == std::string_view::npos ? std::string_view() : kept.substr(0, nl + 1);
    if (ftruncate(log->f_.get(), static_cast<off_t>(kept.size())) != 0) {
      return errs::Wrap(sys::Errno("truncate " + path, errno), "truncate partial event");
    }
  }
  ForEachLine(kept, [&](std::string_view line) {
    auto event = DecodeLine(line);
    if (!event.ok()) {
      ++log->skipped_;
    } else if (event->Seq > log->last_) {
      log->last_ = event->Seq;
    }
  });
  log->size_ = static_cast<int64_t>(kept.size());
  return log;
}

errs::Result<Event> Log::Append(Event event) {
  std::lock_guard lock(mu_);
  event.Seq = last_ + 1;
  if (event.Time.IsZero()) event.Time = clock::Now();
  auto line = EncodeLine(event);
  if (!line.ok()) return errs::Wrap(line.error(), "encode event");
  line->push_back('\n');

  errs::Error err = WriteAll(*line);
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

errs::Result<std::string> Log::ReadAll() {
  if (!f_) return Closed("read", path_);
  std::string contents;
  char buf[64 * 1024];
  for (off_t off = 0;;) {
    ssize_t n = sys::RetryEINTR([&] { return pread(f_.get(), buf, sizeof buf, off); });
    if (n < 0) return sys::Errno("read " + path_, errno);
    if (n == 0) return contents;
    contents.append(buf, static_cast<size_t>(n));
    off += n;
  }
}

errs::Result<std::vector<Event>> Log::Since(uint64_t seq) {
  std::lock_guard lock(mu_);
  auto contents = ReadAll();
  if (!contents.ok()) return errs::Wrap(contents.error(), "read event log");
  std::vector<Event> out;
  ForEachLine(*contents, [&](std::string_view line) {
    auto event = DecodeLine(line);
    if (event.ok() && event->Seq > seq) out.push_back(std::move(*event));
  });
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
