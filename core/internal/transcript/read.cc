#include "core/internal/transcript/read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::transcript {
namespace {

constexpr size_t kBufferSize = 65536;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimFront(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

// The bytes of a line longer than one buffer, gathered. Unlike a string
// it grows without zeroing, so the file can be read straight into it.
class LineBuffer {
 public:
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  std::string_view View() const { return {data_.get(), size_}; }

  // Room for n more bytes at the end; Commit makes them part of the line.
  char* Reserve(size_t n) {
    if (cap_ - size_ < n) {
      size_t cap = std::max(cap_ * 2, size_ + n);
      std::unique_ptr<char[]> grown(new char[cap]);
      if (size_ > 0) memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      cap_ = cap;
    }
    return data_.get() + size_;
  }
  void Commit(size_t n) { size_ += n; }
  void Append(std::string_view s) {
    memcpy(Reserve(s.size()), s.data(), s.size());
    Commit(s.size());
  }
  void Clear() { size_ = 0; }
  void Release() {
    data_.reset();
    size_ = cap_ = 0;
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// Hands out the file's bytes from `offset` on in pieces: up to and
// including the next line feed, or whatever the buffer holds.
class PieceReader {
 public:
  PieceReader(int fd, int64_t offset) : fd_(fd), offset_(offset), buf_(new char[kBufferSize]) {}

  // An empty piece means end of file.
  errs::Result<std::string_view> Next() {
    if (begin_ == end_) {
      auto n = ReadAt(buf_.get());
      if (!n.ok()) return n.error();
      begin_ = 0;
      end_ = *n;
      if (*n == 0) return std::string_view();
    }
    const char* start = buf_.get() + begin_;
    size_t len = PieceLength(start, end_ - begin_);
    begin_ += len;
    return std::string_view(start, len);
  }

  // The next piece, appended to `line` and returned from there. With the
  // buffer used up, the file is read straight into the line, which saves
  // copying the long lines that make most of a transcript's bytes; what
  // follows the line feed goes back to the buffer.
  errs::Result<std::string_view> NextInto(LineBuffer& line) {
    if (begin_ != end_) {
      auto piece = Next();
      if (!piece.ok()) return piece.error();
      line.Append(*piece);
      return line.View().substr(line.Size() - piece->size());
    }
    char* dst = line.Reserve(kBufferSize);
    auto n = ReadAt(dst);
    if (!n.ok()) return n.error();
    size_t len = PieceLength(dst, *n);
    memcpy(buf_.get(), dst + len, *n - len);
    begin_ = 0;
    end_ = *n - len;
    line.Commit(len);
    return std::string_view(dst, len);
  }

 private:
  errs::Result<size_t> ReadAt(char* dst) {
    ssize_t n = sys::RetryEINTR([&] { return pread(fd_, dst, kBufferSize, offset_); });
    if (n < 0) return sys::Errno("", errno);
    offset_ += n;
    return static_cast<size_t>(n);
  }

  static size_t PieceLength(const char* start, size_t n) {
    const void* lf = memchr(start, '\n', n);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : n;
  }

  int fd_;
  int64_t offset_;
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

struct Buffers::Lines {
  LineBuffer line;
};

Buffers::Buffers() : lines_(std::make_unique<Lines>()) {}
Buffers::~Buffers() = default;

errs::Result<Result> Read(const File& file, const Cursor& cursor, Decoder& decoder, int64_t budget,
                          Buffers* buffers) {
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
  LineBuffer own;
  LineBuffer& assembly = buffers != nullptr ? buffers->lines_->line : own;
  assembly.Clear();
  // A long line whose start the decoder skimmed: the bytes passed over so
  // far, and the version its start gave.
  size_t skimmed = 0;
  std::string skim_version;
  while (!assembly.Empty() || skimmed > 0 || cur.Offset - start < budget) {
    // A piece that continues a line is read into the line itself.
    const bool into = !assembly.Empty();
    auto next = into ? reader.NextInto(assembly) : reader.Next();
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
    size_t held = skimmed > 0 ? skimmed : assembly.Size() - (into ? piece.size() : 0);
    if (static_cast<int64_t>(held + body) > MaxLine) {
      Counts& c = res.Health[state.Version];
      c.Lines++;
      c.Skipped++;
      cur.Offset = pos;
      if (!has_lf) state.Discarding = true;
      assembly.Release();
      skimmed = 0;
      if (eof) break;
      continue;
    }
    if (!has_lf) {
      if (eof) break;
      if (skimmed > 0) {
        skimmed += piece.size();
        continue;
      }
      if (!into) assembly.Append(piece);
      // Most of a transcript's bytes are in lines that matter only by their
      // start: once that is known, the rest is not gathered.
      skim_version.clear();
      if (held <= kBufferSize && decoder.Skim(TrimFront(assembly.View()), skim_version)) {
        skimmed = assembly.Size();
        assembly.Clear();
      }
      continue;
    }
    cur.Offset = pos;
    if (skimmed > 0) {
      if (!skim_version.empty()) state.Version = skim_version;
      res.Health[state.Version].Lines++;
      skimmed = 0;
      continue;
    }
    std::string_view line;
    if (assembly.Empty()) {
      line = strfmt::TrimSpace(piece);
    } else {
      if (!into) assembly.Append(piece);
      line = strfmt::TrimSpace(assembly.View());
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
    assembly.Clear();
  }
  return res;
}

}  // namespace corvane::transcript
