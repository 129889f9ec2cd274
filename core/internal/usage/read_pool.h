// PassReader and ReadPool: the reading of transcripts, apart from the
// store. The ingester commits what they read, pass by pass, on its own
// thread.
//
//   usage::ReadPool pool(ctx, roots, files, usage::DefaultReaders());
//   for (size_t i = 0; i < files.size(); ++i) {
//     for (auto p = pool.Next(i); p.Kind == usage::Piece::kPass; p = pool.Next(i)) Commit(p.Read);
//     pool.Done(i);
//   }
//
// A PassReader reads one file from its stored cursor in passes of at most
// kReadBudget bytes; it touches no store and no log, so it may run on any
// thread. A ReadPool runs PassReaders for a list of files on a few threads
// of its own, started by the constructor and joined by the destructor, and
// hands each file's pieces to the one thread that calls Next, in file
// order. The pool never reads more than a few files ahead of that caller,
// and holds at most kPoolDepth pieces per file, so memory stays bounded
// however slowly the pieces are taken.
#ifndef CORVANE_USAGE_READ_POOL_H_
#define CORVANE_USAGE_READ_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/store/store.h"
#include "core/internal/transcript/claude.h"
#include "core/internal/transcript/codex.h"
#include "core/internal/transcript/read.h"
#include "core/internal/usage/ingest.h"

namespace corvane::usage {

// More readers than two cost more CPU than they saved in wall time when
// measured on a busy machine (the readers mostly copy memory).
inline constexpr int kMaxReaders = 2;
inline constexpr size_t kPoolDepth = 2;

// Readers for an import: the cores this process may run on, 1 to kMaxReaders.
int DefaultReaders();

// One step of a file's reading.
struct Piece {
  enum Type {
    kEnd,      // nothing more to read (or nothing new at all)
    kSkipped,  // the file is not read: Reason says why (no path in it)
    kFailed,   // the read failed or ctx ended: Err
    kPass,     // Read holds one pass; more may follow
  };
  Type Kind = kEnd;
  std::string Reason;
  errs::Error Err;
  transcript::Result Read;
};

class PassReader {
 public:
  // buffers are the calling thread's, kept across files.
  PassReader(const ctx::Context& ctx, const Roots& roots, const store::TranscriptFile& row,
             transcript::Buffers& buffers);
  PassReader(const PassReader&) = delete;
  PassReader& operator=(const PassReader&) = delete;

  // The next piece. After any piece other than kPass, Next gives kEnd.
  // A file whose inode and size match the row's cursor gives kEnd without
  // a byte read.
  Piece Next();

 private:
  Piece Open();

  const ctx::Context& ctx_;
  const Roots& roots_;
  const store::TranscriptFile& row_;
  transcript::Buffers& buffers_;
  bool opened_ = false;
  bool ended_ = false;
  std::optional<transcript::File> file_;
  transcript::Cursor cursor_;
  transcript::ClaudeDecoder claude_;
  transcript::CodexDecoder codex_;
};

class ReadPool {
 public:
  // Starts min(readers, files.size()) threads, fewer if the system
  // refuses some. ctx, roots and files must outlive the pool.
  ReadPool(const ctx::Context& ctx, const Roots& roots, const std::vector<store::TranscriptFile>& files, int readers);
  // Stops reading what is left and joins the threads.
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  // Threads started; with none, Next would never return.
  size_t Readers() const { return threads_.size(); }

  // File i's next piece, waiting for it. Files are taken in order: call
  // Done(i) before the first Next(i + 1).
  Piece Next(size_t i);
  // The caller is finished with file i, whether or not it has ended; what
  // is left of it is not read.
  void Done(size_t i);

 private:
  struct Slot {
    std::deque<Piece> pieces;
    bool ended = false;      // its reader gave its last piece
    bool abandoned = false;  // Done was called
  };

  void Work();

  const ctx::Context& ctx_;
  const Roots& roots_;
  const std::vector<store::TranscriptFile>& files_;
  size_t window_;  // files read ahead of the caller's at most

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  size_t claimed_ = 0;  // files handed to readers
  size_t head_ = 0;     // files the caller is done with
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_READ_POOL_H_
