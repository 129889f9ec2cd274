// Read: the whole lines added to a transcript since the last read.
//
//   auto file = transcript::Open(path, root);
//   auto res = transcript::Read(*file, cursor, decoder, 16 << 20);
//   if (res.ok()) { Store(res->Responses); cursor = res->Cursor; }
//
// Each complete, non-blank line goes to the agent's Decoder. A last line
// without its line feed is never consumed; a line over MaxLine bytes is
// counted as skipped and dropped up to its line feed, across reads if need
// be. A file with another inode, or shorter than the cursor's offset, is
// read again from its start (Restarted). The read stops at the first line
// end past `budget` bytes.
#ifndef CORVANE_TRANSCRIPT_READ_H_
#define CORVANE_TRANSCRIPT_READ_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"
#include "core/internal/transcript/path.h"
#include "core/internal/transcript/state.h"

namespace corvane::transcript {

inline constexpr int64_t MaxLine = 8388608;

// One model response found in a transcript.
struct Response {
  std::string Key;  // deduplication key, unique across files and reads
  std::string Model;
  std::string Speed;  // Claude Code's speed label
  std::string Tier;   // service tier
  std::string Geo;    // Claude Code's inference region
  clock::Time At;
  int64_t Input = 0;  // not read from or written to the cache
  int64_t Output = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite5m = 0;
  int64_t CacheWrite1h = 0;
  int64_t WebSearch = 0;
  std::string Version;  // agent version in force; filled by Read

  friend bool operator==(const Response&, const Response&) = default;
};

struct Counts {
  int64_t Lines = 0;
  int64_t Skipped = 0;
  int64_t Responses = 0;

  friend bool operator==(const Counts&, const Counts&) = default;
};

struct Result {
  transcript::Cursor Cursor;
  std::vector<Response> Responses;           // in file order
  std::map<std::string, Counts> Health;      // by agent version
  bool Restarted = false;
};

// An agent's line decoder. Decode gets one trimmed, non-empty line and the
// state, and appends at most one response to out. On an error Read puts
// the state back as it was.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual errs::Error Decode(std::string_view line, State& state, std::vector<Response>& out) = 0;

  // Called with the start of a line whose end is not yet read. True when
  // nothing after head can matter: the line gives no response and changes
  // no state but the version, which becomes *version when that is set.
  // Read then passes over the rest of the line without gathering it.
  virtual bool Skim(std::string_view head, std::string& version) {
    (void)head;
    (void)version;
    return false;
  }
};

// Memory one thread keeps across its reads, so that the buffer of long
// lines is grown once rather than on every read. Not for two threads.
class Buffers {
 public:
  Buffers();
  ~Buffers();
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;

 private:
  friend errs::Result<Result> Read(const File&, const Cursor&, Decoder&, int64_t, Buffers*);
  struct Lines;
  std::unique_ptr<Lines> lines_;
};

errs::Result<Result> Read(const File& file, const Cursor& cursor, Decoder& decoder, int64_t budget,
                          Buffers* buffers = nullptr);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_READ_H_
