/*
 * Assembles frames out of whatever pieces arrive, in a loop of two steps: Space says where the
 * next bytes go and how many the frame lacks, and Commit counts them in and moves on from header
 * to payload to ready. Feed drives that loop from memory and ReadFrom from a descriptor, passing
 * bytes it read ahead through Feed. Take resets the frame state for the next frame but leaves the
 * kept bytes and a refusal in place.
 */
#include "core/internal/session/stream/decoder.h"

#include <algorithm>
#include <cstring>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::session::stream {

namespace {

// The least room a payload is given at a time.
constexpr size_t kPayloadStep = 64 << 10;

}  // namespace

char* Decoder::Space(size_t* want) {
  if (ready_) {
    *want = 0;
    return nullptr;
  }
  if (!in_payload_) {
    *want = HeaderSize - have_;
    return header_ + have_;
  }
  size_t got = have_ - HeaderSize;
  // For a length of 1 MiB the room goes 64, 128, 256, 512 KiB, then 1 MiB.
  if (got == frame_.payload.size()) {
    // Room grows with the bytes that came, so that a header alone holds
    // little however long the payload it claims.
    frame_.payload.resize(std::min(length_, got + std::max(got, kPayloadStep)));
  }
  *want = frame_.payload.size() - got;
  return frame_.payload.data() + got;
}

errs::Error Decoder::Commit(size_t n) {
  have_ += n;
  if (!in_payload_) {
    if (have_ < HeaderSize) return {};
    auto* h = reinterpret_cast<const unsigned char*>(header_);
    size_t length = PayloadLength(header_);
    if (length > MaxPayload) {
      broken_ = errs::Errorf("stream: payload of {} bytes exceeds maximum {}", length, MaxPayload);
      return broken_;
    }
    if (!KnownKind(h[0])) {
      broken_ = errs::Errorf("stream: unknown frame kind {}", h[0]);
      return broken_;
    }
    frame_.kind = h[0];
    length_ = length;
    in_payload_ = true;
  }
  // An empty payload makes the frame ready here straight from its header, so Space is not asked
  // for room of zero bytes.
  if (have_ == HeaderSize + length_) ready_ = true;
  return {};
}

errs::Result<size_t> Decoder::Feed(std::string_view data) {
  if (broken_) return broken_;
  size_t taken = 0;
  while (!ready_ && taken < data.size()) {
    size_t want = 0;
    char* at = Space(&want);
    size_t n = std::min(want, data.size() - taken);
    if (n > 0) std::memcpy(at, data.data() + taken, n);
    taken += n;
    if (errs::Error err = Commit(n)) return err;
  }
  return taken;
}

Frame Decoder::Take() {
  Frame f = std::move(frame_);
  frame_ = Frame();
  have_ = 0;
  length_ = 0;
  in_payload_ = false;
  ready_ = false;
  return f;
}

errs::Result<std::optional<Frame>> Decoder::ReadFrom(int fd) {
  if (broken_) return broken_;
  while (!ready_) {
    if (Buffered()) {
      auto took = Feed(std::string_view(kept_.get() + kept_begin_, kept_end_ - kept_begin_));
      if (!took.ok()) return took.error();
      kept_begin_ += *took;
      continue;
    }
    // Clearing the mark on the way out lets the next call read again.
    if (drained_) {
      drained_ = false;
      return std::optional<Frame>();
    }
    size_t want = 0;
    char* at = Space(&want);  // want > 0 until ready
    // Small wants go through the kept bytes; a large payload is read in place.
    const bool ahead = read_ahead_ > 0 && want < read_ahead_;
    if (ahead && !kept_) kept_ = std::make_unique<char[]>(read_ahead_);
    // With a read-ahead of 32, the 5 header bytes are asked for as 32 into kept_, while 86 missing
    // payload bytes are read straight into the frame.
    const size_t asked = ahead ? read_ahead_ : want;
    auto n = sys::ReadSome(fd, ahead ? kept_.get() : at, asked);
    if (!n.ok() && errs::Is(n.error(), sys::ErrWouldBlock)) return std::optional<Frame>();
    const char* part = in_payload_ ? "payload" : "header";
    if (!n.ok()) return errs::Errorf("stream: read {}: {}", part, n.error());
    if (*n == 0) {
      if (have_ == 0) return ErrEOF;
      return errs::Errorf("stream: read {}: {}", part, ErrUnexpectedEOF);
    }
    if (read_ahead_ > 0) drained_ = *n < asked;
    if (ahead) {
      // Overwriting from the start loses nothing, as this point is reached only with the kept
      // bytes used up.
      kept_begin_ = 0;
      kept_end_ = *n;
    } else if (errs::Error err = Commit(*n)) {
      return err;
    }
  }
  return std::optional<Frame>(Take());
}

}  // namespace corvane::session::stream
