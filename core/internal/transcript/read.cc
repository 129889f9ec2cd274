#include "core/internal/transcript/read.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/internal/sys/error.h"

namespace corvane::transcript {
namespace {

constexpr size_t kBufferSize = 65536;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Hands out the file's bytes from `offset` on in pieces: up to and
// including the next line feed, or whatever the buffer holds.
class PieceReader {
 public:
  PieceReader(int fd, int64_t offset) : fd_(fd), offset_(offset), buf_(new char[kBufferSize]) {}

  // An empty piece means end of file.
  errs::Result<std::string_view> Next() {
    if (begin_ == end_) {
      ssize_t n;
      do {
        n = pread(fd_, buf_.get(), kBufferSize, offset_);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return sys::Errno("", errno);
      begin_ = 0;
      end_ = static_cast<size_t>(n);
      offset_ += n;
      if (n == 0) return std::string_view();
    }
    const char* start = buf_.get() + begin_;
    const void* lf = memchr(start, '\n', end_ - begin_);
    size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : end_ - begin_;
    begin_ += len;
    return std::string_view(start, len);
  }

 private:
  int fd_;
  int64_t offset_;
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

errs::Result<Result> Read(const File& file, const Cursor& cursor, Decoder& decoder, int64_t budget) {
  Result res;
  res.Cursor = cursor;
  Cursor& cur = res.Cursor;
  struct stat now {};
  if (fstat(file.Fd.get(), &now) != 0) return errs::Wrap(sys::Errno("", errno), "stat transcript");
  uint64_t dev = file.Stat.st_dev;
  uint64_t ino = file.Stat.st_ino;
  if (!cur.IsZero() && (cur.Dev != dev || cur.Ino != ino || now.st_size < cur.Offset)) {
    cur = Cursor{};
    res.Restarted = true;
  }
  cur.Dev = dev;
  cur.Ino = ino;
  const int64_t start = cur.Offset;
  State& state = cur.State;

  PieceReader reader(file.Fd.get(), start);
  int64_t pos = start;
  std::string assembly;
  while (!assembly.empty() || cur.Offset - start < budget) {
    auto next = reader.Next();
    if (!next.ok()) return errs::Errorf("read transcript at offset {}: {}", pos, next.error());
    std::string_view piece = *next;
    bool eof = piece.empty();
    pos += static_cast<int64_t>(piece.size());
    bool has_lf = !piece.empty() && piece.back() == '\n';

    if (state.Discarding) {
      cur.Offset = pos;
      if (has_lf) state.Discarding = false;
      if (eof) break;
      continue;
    }
    size_t body = piece.size() - (has_lf ? 1 : 0);
    if (static_cast<int64_t>(assembly.size() + body) > MaxLine) {
      Counts& c = res.Health[state.Version];
      c.Lines++;
      c.Skipped++;
      cur.Offset = pos;
      if (!has_lf) state.Discarding = true;
      std::string().swap(assembly);
      if (eof) break;
      continue;
    }
    if (!has_lf) {
      if (eof) break;
      assembly.append(piece);
      continue;
    }
    cur.Offset = pos;
    std::string_view line;
    if (assembly.empty()) {
      line = Trim(piece);
    } else {
      assembly.append(piece);
      line = Trim(assembly);
    }
    if (!line.empty()) {
      State before = state;
      size_t first = res.Responses.size();
      errs::Error err = decoder.Decode(line, state, res.Responses);
      if (err) {
        res.Responses.resize(first);
        state = std::move(before);
        Counts& c = res.Health[state.Version];
        c.Lines++;
        c.Skipped++;
      } else {
        Counts& c = res.Health[state.Version];
        c.Lines++;
        c.Responses += static_cast<int64_t>(res.Responses.size() - first);
        for (size_t i = first; i < res.Responses.size(); ++i) res.Responses[i].Version = state.Version;
      }
    }
    assembly.clear();
  }
  return res;
}

}  // namespace corvane::transcript
