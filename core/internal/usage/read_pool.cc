/*
 * Reads transcripts in passes on worker threads and queues the results for a single consumer. A
 * worker claims the next file within a window ahead of the consumer, drives a PassReader over it
 * and pushes each piece into that file's slot; Next takes pieces out, and Done moves the window
 * on. One mutex guards the slots, the counters and the stop flag, and is released while a file is
 * read. One condition variable serves workers and consumer alike, so changes are announced with
 * notify_all.
 */
#include "core/internal/usage/read_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/internal/transcript/path.h"
#include "core/internal/transcript/state.h"

namespace corvane::usage {

// Both sources can yield 0, which the clamp raises to 1; with 8 cores the result is kMaxReaders.
int DefaultReaders() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, kMaxReaders);
}

PassReader::PassReader(const ctx::Context& ctx, const Roots& roots, const store::TranscriptFile& row,
                       transcript::Buffers& buffers)
    : ctx_(ctx), roots_(roots), row_(row), buffers_(buffers) {}

Piece PassReader::Open() {
  Piece p;
  auto root = ValidateTranscript(roots_, row_.Agent, row_.Path);
  if (!root.ok()) {
    p.Kind = Piece::kSkipped;
    p.Reason = root.error().message();
    return p;
  }
  auto file = transcript::Open(row_.Path, *root);
  if (!file.ok()) {
    p.Kind = Piece::kSkipped;
    p.Reason = file.error().message();
    return p;
  }
  // The offset must be above 0, so a file never read before goes on to a first pass.
  if (static_cast<uint64_t>(file->Stat.st_dev) == row_.Dev && static_cast<uint64_t>(file->Stat.st_ino) == row_.Ino &&
      row_.Offset > 0 && row_.Offset == file->Stat.st_size) {
    return p;  // unchanged since the last read
  }
  file_.emplace(std::move(*file));
  cursor_.Dev = row_.Dev;
  cursor_.Ino = row_.Ino;
  cursor_.Offset = row_.Offset;
  if (auto state = transcript::ParseState(row_.State); state.ok()) {
    cursor_.State = *state;
  } else {
    // Offset and decoder state belong together, so a state that doesn't parse drops both and the
    // file is read from its start.
    cursor_ = transcript::Cursor{};
  }
  p.Kind = Piece::kPass;
  return p;
}

Piece PassReader::Next() {
  if (ended_) return Piece{};
  if (!opened_) {
    opened_ = true;
    Piece p = Open();
    // A kPass from Open only means that reading can begin; it is not handed out, and the first
    // real pass follows below.
    if (p.Kind != Piece::kPass) {
      ended_ = true;
      return p;
    }
  }
  Piece p;
  if (ctx_.Done()) {
    ended_ = true;
    p.Kind = Piece::kFailed;
    p.Err = ctx_.Err();
    return p;
  }
  transcript::Decoder& decoder =
      row_.Agent == "codex" ? static_cast<transcript::Decoder&>(codex_) : static_cast<transcript::Decoder&>(claude_);
  auto read = transcript::Read(*file_, cursor_, decoder, kReadBudget, &buffers_);
  if (!read.ok()) {
    ended_ = true;
    p.Kind = Piece::kFailed;
    p.Err = read.error();
    return p;
  }
  // No advance means the end, except after a restart, where the new offset may happen to equal the
  // old one.
  if (!read->Restarted && read->Cursor.Offset == cursor_.Offset) {
    ended_ = true;
    return p;
  }
  // Copied before the result is moved from on the next lines.
  cursor_ = read->Cursor;
  p.Kind = Piece::kPass;
  p.Read = std::move(*read);
  return p;
}

ReadPool::ReadPool(const ctx::Context& ctx, const Roots& roots, const std::vector<store::TranscriptFile>& files,
                   int readers)
    : ctx_(ctx), roots_(roots), files_(files), slots_(files.size()) {
  size_t n = std::min(files.size(), static_cast<size_t>(std::max(readers, 1)));
  // Two readers may thus claim up to 4 files counted from the consumer's position.
  window_ = 2 * n;
  threads_.reserve(n);
  try {
    for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer readers; the caller reads alone when none started.
  }
}

ReadPool::~ReadPool() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a worker can't miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ReadPool::Work() {
  transcript::Buffers buffers;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || claimed_ >= files_.size() || claimed_ < head_ + window_; });
    if (stopping_ || claimed_ >= files_.size()) return;
    const size_t i = claimed_++;
    Slot& slot = slots_[i];
    lock.unlock();
    PassReader reader(ctx_, roots_, files_[i], buffers);
    for (;;) {
      Piece p = reader.Next();
      const bool last = p.Kind != Piece::kPass;
      lock.lock();
      // The piece is already read here; its worker keeps it until the queue has room or the file
      // is given up.
      cv_.wait(lock, [&] { return stopping_ || slot.abandoned || slot.pieces.size() < kPoolDepth; });
      if (stopping_ || slot.abandoned) break;
      slot.pieces.push_back(std::move(p));
      if (last) break;
      cv_.notify_all();
      lock.unlock();
    }
    // Both ways out of the loop hold the lock. The flag is set even for an abandoned file, so Next
    // does not wait for pieces that won't come.
    slot.ended = true;
    cv_.notify_all();
  }
}

Piece ReadPool::Next(size_t i) {
  std::unique_lock lock(mu_);
  Slot& slot = slots_[i];
  cv_.wait(lock, [&] { return !slot.pieces.empty() || slot.ended; });
  // The slot is drained and ended, so further calls keep giving kEnd.
  if (slot.pieces.empty()) return Piece{};
  Piece p = std::move(slot.pieces.front());
  slot.pieces.pop_front();
  cv_.notify_all();
  return p;
}

void ReadPool::Done(size_t i) {
  {
    std::lock_guard lock(mu_);
    slots_[i].abandoned = true;
    slots_[i].pieces.clear();
    // Frees one more claim: with a window of 4, Done(0) lets file 4 be taken.
    head_ = std::max(head_, i + 1);
  }
  cv_.notify_all();
}

}  // namespace corvane::usage
