/*
 * Keeps hook events in a file that several processes share. Appending and draining each open the
 * path anew, take the lock through Lock and give it up by closing the descriptor. A drain reads
 * and empties the file under one lock, then applies the events from memory with no lock held, so
 * appends can go on meanwhile. If the context ends first, the remaining events are written back
 * under a second lock.
 */
#include "core/internal/hooks/fallback.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::hooks {
namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(2);
constexpr auto kPutBackTimeout = std::chrono::seconds(1);
constexpr size_t kMaxLine = 1048576;

errs::Error Lock(const ctx::Context& ctx, int fd) {
  // Polls with LOCK_NB because a blocking flock would not notice the context ending. The first
  // attempt comes before any wait, so a free lock is taken even when ctx has already ended.
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    int e = errno;
    if (e != EWOULDBLOCK && e != EINTR) return errs::Errorf("lock hook fallback: {}", sys::Errno("", e));
    if (ctx.WaitFor(kLockRetry)) return errs::Errorf("lock hook fallback: {}", ctx.Err());
  }
}

errs::Error Close(sys::Fd& f, std::string_view what) {
  // Ownership leaves f first, so its destructor does not close the same descriptor again. The
  // close also gives up the flock.
  int fd = f.release();
  if (close(fd) != 0) return errs::Errorf("{} hook fallback: {}", what, sys::Errno("", errno));
  return {};
}

// Lines of a descriptor through a buffer of 4096 bytes, each held up to
// kMaxLine bytes with its line feed; a longer line comes back empty.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of the file (err stays nil) or on a read error.
  bool Next(std::string& line, errs::Error& err) {
    line.clear();
    bool any = false, dropped = false;
    size_t length = 0;
    for (;;) {
      if (pos_ == end_) {
        auto n = sys::ReadSome(fd_, buf_, sizeof buf_);
        if (!n.ok()) {
          err = n.error();
          return false;
        }
        if (*n == 0) break;
        pos_ = 0;
        end_ = *n;
      }
      any = true;
      std::string_view rest(buf_ + pos_, end_ - pos_);
      size_t nl = rest.find('\n');
      std::string_view piece = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
      pos_ += piece.size();
      // The count goes on past the limit, so later pieces of an over-long line are dropped too
      // instead of filling the cleared string. A line of 1048576 bytes with its line feed is kept,
      // one of 1048577 is not.
      length += piece.size();
      if (length > kMaxLine) {
        dropped = true;
        line.clear();
      } else {
        line.append(piece);
      }
      if (nl != std::string_view::npos) break;
    }
    if (dropped) line.clear();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Tells the end of the file from an empty line: a blank line gives true with line empty, and a
    // last line without a line feed is still returned.
    return any;
  }

 private:
  int fd_;
  char buf_[4096];
  size_t pos_ = 0, end_ = 0;
};

struct Taken {
  std::vector<Event> events;
  errs::Error error;
};

Taken TakeFallback(const ctx::Context& ctx, const std::string& path) {
  sys::Fd f(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!f) {
    if (errno == ENOENT) return {};
    return {{}, errs::Errorf("open hook fallback: {}", sys::Errno("", errno))};
  }
  if (errs::Error err = Lock(ctx, f.get())) return {{}, err};
  Taken out;
  LineReader reader(f.get());
  std::string line;
  errs::Error err;
  while (reader.Next(line, err)) {
    if (line.empty()) continue;
    auto ev = DecodeEvent(line);
    if (ev.ok()) out.events.push_back(std::move(*ev));
  }
  if (err) return {{}, errs::Errorf("read hook fallback: {}", err)};
  // Comes after the whole read has succeeded and before the lock goes. A read error returns
  // earlier, with the queue still in the file.
  if (ftruncate(f.get(), 0) != 0) {
    return {{}, errs::Errorf("truncate hook fallback: {}", sys::Errno("", errno))};
  }
  (void)Close(f, "close");
  return out;
}

errs::Error PutBack(const ctx::Context& parent, const std::string& path, const std::vector<Event>& events) {
  // The parent has already ended when this runs, so the wait needs a context detached from it. The
  // second limits only the wait for the lock, not the read and write after it.
  auto [c, cancel] = ctx::WithTimeout(ctx::WithoutCancel(parent), kPutBackTimeout);
  std::string lines;
  for (const Event& ev : events) lines += EncodeEvent(ev) + "\n";
  sys::Fd f(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!f) return errs::Errorf("open hook fallback: {}", sys::Errno("", errno));
  errs::Error err = Lock(c, f.get());
  cancel();
  if (err) return err;
  auto current = sys::ReadAll(f.get());
  if (!current.ok()) return errs::Errorf("read hook fallback: {}", current.error());
  lines += *current;
  // Overwrites from offset 0 without truncating, since the new content holds the old and cannot be
  // shorter: 300 bytes put back ahead of 100 appended ones give 400. The offsets are explicit
  // because ReadAll has moved the file position.
  size_t done = 0;
  while (done < lines.size()) {
    ssize_t n = sys::RetryEINTR([&] {
      return pwrite(f.get(), lines.data() + done, lines.size() - done, static_cast<off_t>(done));
    });
    if (n < 0) return errs::Errorf("write hook fallback: {}", sys::Errno("", errno));
    done += static_cast<size_t>(n);
  }
  return Close(f, "close");
}

}  // namespace

errs::Error AppendFallback(const ctx::Context& ctx, const std::string& path, const Event& ev) {
  std::string line = EncodeEvent(ev) + "\n";
  sys::Fd f(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!f) return errs::Errorf("open hook fallback: {}", sys::Errno("", errno));
  if (errs::Error err = Lock(ctx, f.get())) return err;
  auto n = sys::WriteSome(f.get(), line);
  if (!n.ok()) return errs::Errorf("write hook fallback: {}", n.error());
  if (*n != line.size()) return errs::New("write hook fallback: short write");
  return Close(f, "close");
}

DrainResult DrainFallback(const ctx::Context& ctx, const std::string& path,
                          const std::function<errs::Error(const Event&)>& apply) {
  Taken taken = TakeFallback(ctx, path);
  if (taken.error) return {0, taken.error};
  DrainResult out;
  auto stop = [&](size_t from) {
    std::vector<Event> rest(taken.events.begin() + static_cast<std::ptrdiff_t>(from), taken.events.end());
    errs::Error cause = ctx.Err();
    errs::Error put = PutBack(ctx, path, rest);
    std::string text = cause.message();
    if (put) text += "\n" + put.message();
    out.error = errs::Join(text, {cause, put});
  };
  for (size_t i = 0; i < taken.events.size(); i++) {
    // Looked at before each event, so one that succeeded just as ctx ended counts as applied and
    // only the later ones go back.
    if (ctx.Done()) {
      stop(i);
      return out;
    }
    if (errs::Error err = apply(taken.events[i]); !err) {
      out.applied++;
    } else if (ctx.Done()) {
      // Starts at i, not i + 1: the failed event goes back as well, as its failure may come from
      // the stop itself.
      stop(i);
      return out;
    }
  }
  return out;
}

}  // namespace corvane::hooks
