#include "core/internal/session/host/terminals.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <optional>

#include "core/internal/session/stream/decoder.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::session::host {

namespace {

// Frames read from one terminal per turn, so that one cannot hold the loop.
constexpr int kFramesPerTurn = 64;
// Queued frames given to one writev.
constexpr size_t kFramesPerWrite = 64;
// Bytes read from a terminal at once: a keystroke's frame and those behind
// it in one read.
constexpr size_t kReadAhead = 16 << 10;

}  // namespace

struct Terminals::Conn {
  struct Out {
    std::array<char, stream::HeaderSize> header;
    loop::Chunk payload;
  };

  sys::Fd fd;
  stream::Decoder dec{kReadAhead};
  bool hello = false;       // its hello has come
  bool registered = false;  // in attaches_
  bool replayed = false;    // its first replay is queued
  bool closing = false;     // dropped gracefully: closes once out is written
  bool closed = false;      // waiting to be collected
  std::optional<std::string> input;  // waiting for room in the input queue
  stream::Resize size;
  uint64_t seq = 0;
  bool resyncing = false;
  int64_t resyncs = 0;
  std::deque<Out> out;
  size_t sent = 0;  // bytes of out.front() written, header included
  loop::Time frame_started{};
  uint32_t watched = 0;
  loop::TimerId hello_timer = 0;
  loop::TimerId stall_timer = 0;
  loop::TimerId read_timer = 0;  // frames read ahead wait for the next turn
  loop::TimerId frame_timer = 0;  // a frame begun after the hello must end in time
};

Terminals::Terminals(AttachHost& host, TerminalsOptions opts) : host_(host), opts_(opts), log_(host.AttachLog()) {
  host_.OnInputDrained([this] { ResumeInput(); });
}

Terminals::~Terminals() {
  host_.OnInputDrained(nullptr);
  collect_posted_ = true;  // nothing may run after this
  for (auto& c : conns_) {
    c->registered = false;
    Close(c.get());
  }
}

void Terminals::Serve(sys::Fd conn) {
  if (shut_down_) return;
  auto owned = std::make_unique<Conn>();
  Conn* c = owned.get();
  c->fd = std::move(conn);
  if (errs::Error err = host_.loop().Watch(c->fd.get(), loop::kReadable, [this, c](uint32_t r) { OnReady(c, r); })) {
    log_.Error("accept", {{"err", err}});
    return;
  }
  c->watched = loop::kReadable;
  c->hello_timer = host_.loop().After(opts_.hello_timeout, [this, c] {
    c->hello_timer = 0;
    log_.Warn("attach without hello",
              {{"err", errs::Errorf("no hello within {}", clock::FormatDuration(opts_.hello_timeout))}});
    Close(c);
  });
  conns_.push_back(std::move(owned));
}

void Terminals::OnReady(Conn* c, uint32_t ready) {
  if (c->closed) return;
  if (ready & loop::kWritable) Flush(c);
  if (!c->closed && (ready & loop::kReadable) && (c->watched & loop::kReadable)) ReadFrames(c);
}

void Terminals::ReadFrames(Conn* c) {
  for (int i = 0;; ++i) {
    if (i == kFramesPerTurn) {
      ReadSoon(c);
      return;
    }
    auto f = c->dec.ReadFrom(c->fd.get());
    if (!f.ok()) {
      const errs::Error& err = f.error();
      if (!c->hello) {
        log_.Warn("attach without hello", {{"err", err}});
        Close(c);
      } else if (err == stream::ErrEOF || errs::Is(err, sys::ErrConnReset)) {
        Drop(c, false);
      } else {
        log_.Warn("closing attach", {{"err", err}});
        Drop(c, false);
      }
      return;
    }
    if (!*f) {
      TimePartialFrame(c);
      return;
    }
    if (c->frame_timer != 0) {
      host_.loop().Cancel(c->frame_timer);
      c->frame_timer = 0;
    }
    if (!HandleFrame(c, std::move(**f))) return;
  }
}

bool Terminals::HandleFrame(Conn* c, stream::Frame f) {
  if (!c->hello) {
    if (f.kind != stream::KindHello) {
      log_.Warn("attach without hello");
      Close(c);
      return false;
    }
    auto hello = stream::Hello::UnmarshalBinary(f.payload);
    if (!hello.ok()) {
      log_.Warn("bad hello", {{"err", hello.error()}});
      Close(c);
      return false;
    }
    c->hello = true;
    host_.loop().Cancel(c->hello_timer);
    c->hello_timer = 0;
    c->size = {hello->cols, hello->rows};
    Register(c);
    return c->registered;
  }
  auto refuse = [&](const errs::Error& err) {
    log_.Warn("closing attach", {{"err", err}});
    Drop(c, false);
    return false;
  };
  switch (f.kind) {
    case stream::KindHello: {
      auto hello = stream::Hello::UnmarshalBinary(f.payload);
      if (!hello.ok()) return refuse(hello.error());
      c->size = {hello->cols, hello->rows};
      Activate(c);
      host_.Resize(c->size.cols, c->size.rows);
      return true;
    }
    case stream::KindResize: {
      auto size = stream::Resize::UnmarshalBinary(f.payload);
      if (!size.ok()) return refuse(size.error());
      c->size = *size;
      if (c == active_) host_.Resize(c->size.cols, c->size.rows);
      return true;
    }
    case stream::KindReplay:
    case stream::KindExit:
      return refuse(errs::Errorf("client sent frame kind {}", f.kind));
    case stream::KindData:
      if (f.payload.empty()) return true;
      return Input(c, std::move(f.payload));
  }
  return true;
}

void Terminals::Register(Conn* c) {
  c->registered = true;
  attaches_.push_back(c);
  Activate(c);
  host_.Resize(c->size.cols, c->size.rows);
  host_.StartPending();
  if (!c->registered) return;
  SendReplay(c);
  c->replayed = true;
  AttachesChanged();
  log_.Info("attached", {{"attaches", static_cast<int64_t>(attaches_.size())},
                         {"cols", static_cast<int64_t>(c->size.cols)},
                         {"rows", static_cast<int64_t>(c->size.rows)}});
  if (host_.ExitCode()) SendExit(c);
}

void Terminals::Activate(Conn* c) {
  c->seq = ++active_seq_;
  active_ = c;
}

bool Terminals::Input(Conn* c, std::string bytes) {
  if (host_.ExitCode()) return true;
  if (!host_.InputRoom(bytes.size())) {
    // Read no more from this terminal until the program has taken input.
    c->input = std::move(bytes);
    paused_.push_back(c);
    Rewatch(c);
    return false;
  }
  Activate(c);
  host_.Resize(c->size.cols, c->size.rows);
  host_.Type(bytes);
  return true;
}

void Terminals::TimePartialFrame(Conn* c) {
  // Before the hello its own time limit runs; a frame begun later gets as
  // long, so that a header claiming a large payload holds nothing for good.
  if (!c->hello || !c->dec.Partial() || c->frame_timer != 0) return;
  c->frame_timer = host_.loop().After(opts_.hello_timeout, [this, c] {
    c->frame_timer = 0;
    if (c->closing) return;  // reads no more; its last frames go out
    log_.Warn("closing attach",
              {{"err", errs::Errorf("frame not finished within {}", clock::FormatDuration(opts_.hello_timeout))}});
    Drop(c, false);
  });
}

void Terminals::ReadSoon(Conn* c) {
  // Frames already read wait for no readiness: a timer brings them in.
  if (c->closed || c->read_timer != 0 || !c->dec.Buffered()) return;
  c->read_timer = host_.loop().After(clock::Duration::zero(), [this, c] {
    c->read_timer = 0;
    if (!c->closed && (c->watched & loop::kReadable)) ReadFrames(c);
  });
}

void Terminals::ResumeInput() {
  std::vector<Conn*> waiting;
  waiting.swap(paused_);
  for (size_t i = 0; i < waiting.size(); ++i) {
    Conn* c = waiting[i];
    if (c->closed || !c->registered || !c->input) continue;
    std::string bytes = std::move(*c->input);
    c->input.reset();
    if (!Input(c, std::move(bytes))) {
      // Still no room: the rest wait behind it, in order.
      paused_.insert(paused_.end(), waiting.begin() + static_cast<ptrdiff_t>(i) + 1, waiting.end());
      return;
    }
    Rewatch(c);
    ReadSoon(c);
  }
}

void Terminals::SendReplay(Conn* c) {
  // Each piece goes as it comes, so that the terminal draws the first rows
  // while the host draws the rest.
  bool sent = false;
  int64_t resyncs = c->resyncs;
  host_.Replay([&](std::string piece) {
    sent = true;
    // A resync on the way sent a whole replay of its own: the rest of this
    // one would draw over it.
    if (!c->registered || c->resyncs != resyncs) return;
    if (piece.size() <= stream::MaxPayload) {
      Send(c, stream::KindReplay, loop::Chunk(std::move(piece)));
      return;
    }
    for (size_t at = 0; at < piece.size() && c->registered; at += stream::MaxPayload) {
      Send(c, stream::KindReplay, loop::Chunk(piece.substr(at, stream::MaxPayload)));
    }
  });
  if (!sent) Send(c, stream::KindReplay, loop::Chunk());
}

bool Terminals::Offer(Conn* c, uint8_t kind, loop::Chunk payload) {
  if (c->out.size() >= opts_.queue) return false;
  if (c->out.empty()) c->frame_started = loop::Loop::Now();
  c->out.push_back({stream::Header(kind, payload.size()), std::move(payload)});
  // A terminal that took nothing last time is written when it can take more.
  if (!(c->watched & loop::kWritable)) Flush(c);
  return true;
}

void Terminals::Send(Conn* c, uint8_t kind, loop::Chunk payload) {
  if (!c->registered) return;
  if (Offer(c, kind, payload)) return;
  if (c->resyncing) {
    log_.Warn("dropping attach that cannot take a replay");
    Drop(c, false);
    return;
  }
  Resync(c);
  // The replay already shows what a data frame would have.
  if (kind != stream::KindData) Send(c, kind, std::move(payload));
}

void Terminals::Resync(Conn* c) {
  ++c->resyncs;
  // The frame being written is finished, so that the stream stays in step
  // (and its stall time runs on).
  if (c->out.size() > 1) c->out.erase(c->out.begin() + 1, c->out.end());
  c->resyncing = true;
  Send(c, stream::KindData, loop::Chunk());
  SendReplay(c);
  c->resyncing = false;
  if (c->resyncs == 1 || c->resyncs % 100 == 0) log_.Info("resynced slow attach", {{"resyncs", c->resyncs}});
}

void Terminals::Forward(const loop::Chunk& broadcast, const loop::Chunk& active) {
  // A copy of the list, as a failed write drops a terminal from it; kept
  // from call to call so that output allocates no list of its own.
  std::vector<Conn*>& all = forward_;
  all = attaches_;
  size_t full = 0;  // those whose queue is full, moved to the front
  for (size_t i = 0; i < all.size(); ++i) {
    Conn* c = all[i];
    if (!c->registered) continue;
    const loop::Chunk& bytes = c == active_ ? active : broadcast;
    if (bytes.empty()) continue;
    if (!Offer(c, stream::KindData, bytes)) all[full++] = c;
  }
  all.resize(full);
  // The virtual terminal has this output already, so the replay shows it.
  for (Conn* c : all) {
    if (c->registered) Resync(c);
  }
}

void Terminals::SendExit(Conn* c) {
  Send(c, stream::KindExit, loop::Chunk(stream::Exit{host_.ExitCode().value_or(0)}.MarshalBinary()));
  Drop(c, true);
}

void Terminals::Exit(int32_t) {
  for (Conn* c : paused_) c->input.reset();
  paused_.clear();
  std::vector<Conn*> all = attaches_;
  for (Conn* c : all) {
    if (c->registered && c->replayed) SendExit(c);
  }
}

void Terminals::Flush(Conn* c) {
  while (!c->out.empty()) {
    // Every queued frame in one writev, headers and shared payloads alike.
    iovec iov[kFramesPerWrite * 2];
    size_t n_iov = 0;
    size_t skip = c->sent;
    for (size_t i = 0; i < c->out.size() && i < kFramesPerWrite; ++i) {
      Conn::Out& o = c->out[i];
      std::string_view payload = o.payload.view();
      if (skip < stream::HeaderSize) {
        iov[n_iov++] = {o.header.data() + skip, stream::HeaderSize - skip};
        skip = 0;
      } else {
        skip -= stream::HeaderSize;
      }
      if (skip < payload.size()) iov[n_iov++] = {const_cast<char*>(payload.data()) + skip, payload.size() - skip};
      skip = 0;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = n_iov;
    ssize_t n = sys::RetryEINTR([&] { return sendmsg(c->fd.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (c->stall_timer == 0) {
        clock::Duration left = c->frame_started + opts_.stall - loop::Loop::Now();
        c->stall_timer = host_.loop().After(left, [this, c] {
          c->stall_timer = 0;
          OnStall(c);
        });
      }
      Rewatch(c);
      return;
    }
    if (n < 0) {
      // The terminal has gone; its reading side sees the end as well.
      Drop(c, false);
      Close(c);
      return;
    }
    // Frames written whole leave the queue; the next one's stall time
    // starts now.
    auto done = static_cast<size_t>(n);
    while (done > 0) {
      size_t left = stream::HeaderSize + c->out.front().payload.size() - c->sent;
      if (done < left) {
        c->sent += done;
        break;
      }
      done -= left;
      c->out.pop_front();
      c->sent = 0;
      c->frame_started = loop::Loop::Now();
    }
  }
  if (c->stall_timer != 0) host_.loop().Cancel(c->stall_timer);
  c->stall_timer = 0;
  if (c->closing) {
    Close(c);
    return;
  }
  Rewatch(c);
}

void Terminals::OnStall(Conn* c) {
  if (c->closed || c->out.empty()) return;
  clock::Duration waited = loop::Loop::Now() - c->frame_started;
  if (waited < opts_.stall) {
    c->stall_timer = host_.loop().After(opts_.stall - waited, [this, c] {
      c->stall_timer = 0;
      OnStall(c);
    });
    return;
  }
  log_.Warn("dropping stalled attach", {{"stall", clock::FormatDuration(opts_.stall)}});
  Drop(c, false);
  Close(c);
}

void Terminals::Drop(Conn* c, bool graceful) {
  if (!c->registered) {
    if (!graceful) Close(c);
    return;
  }
  c->registered = false;
  attaches_.erase(std::find(attaches_.begin(), attaches_.end(), c));
  c->input.reset();
  if (!graceful) {
    Close(c);
  } else {
    c->closing = true;
    if (c->out.empty()) {
      Close(c);
    } else {
      Rewatch(c);
    }
  }
  if (c == active_) {
    active_ = nullptr;
    host_.ActiveGone();
    for (Conn* o : attaches_) {
      if (active_ == nullptr || o->seq > active_->seq) active_ = o;
    }
    if (active_ != nullptr) host_.Resize(active_->size.cols, active_->size.rows);
  }
  AttachesChanged();
  log_.Info("detached", {{"attaches", static_cast<int64_t>(attaches_.size())}});
}

void Terminals::Close(Conn* c) {
  if (c->closed) return;
  c->closed = true;
  if (c->registered) Drop(c, false);
  loop::Loop& lp = host_.loop();
  lp.Unwatch(c->fd.get());
  if (c->hello_timer != 0) lp.Cancel(c->hello_timer);
  if (c->stall_timer != 0) lp.Cancel(c->stall_timer);
  if (c->read_timer != 0) lp.Cancel(c->read_timer);
  if (c->frame_timer != 0) lp.Cancel(c->frame_timer);
  c->hello_timer = c->stall_timer = c->read_timer = c->frame_timer = 0;
  c->fd.reset();
  c->out.clear();
  c->dec = stream::Decoder();  // a partial frame's bytes go now
  paused_.erase(std::remove(paused_.begin(), paused_.end(), c), paused_.end());
  if (!collect_posted_) {
    collect_posted_ = true;
    host_.loop().Post([this] { Collect(); });
  }
}

void Terminals::Collect() {
  collect_posted_ = false;
  std::erase_if(conns_, [](const std::unique_ptr<Conn>& c) { return c->closed; });
}

void Terminals::Rewatch(Conn* c) {
  if (c->closed) return;
  uint32_t want = 0;
  if (c->registered && !c->closing && !c->input) want |= loop::kReadable;
  if (!c->hello) want |= loop::kReadable;
  if (!c->out.empty()) want |= loop::kWritable;
  if (want == c->watched) return;
  c->watched = want;
  if (errs::Error err = host_.loop().Modify(c->fd.get(), want)) log_.Error("watch attach", {{"err", err}});
}

void Terminals::AttachesChanged() { host_.SetAttaches(static_cast<uint32_t>(attaches_.size())); }

void Terminals::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // What is queued goes out if the terminal takes it now; nobody waits.
  for (auto& c : conns_) {
    if (!c->closed && c->registered) Flush(c.get());
  }
  attaches_.clear();
  active_ = nullptr;
  for (auto& c : conns_) {
    c->registered = false;
    Close(c.get());
  }
}

}  // namespace corvane::session::host
