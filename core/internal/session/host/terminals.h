// Terminals: the attach server. Any number of terminals attach to the
// session on its .io socket and speak frames (stream/frame.h). Each sends a
// hello with its size within 5 s, gets a replay of the screen, then the
// program's output as it comes, and sends typed bytes and size changes.
//
//   h->SetAttachServer(std::make_unique<host::Terminals>(*h));
//
// Exactly one registered terminal is active: the last one to register, say
// hello again or type. Its size is the pseudo-terminal's, and the queries
// only a real terminal can answer go to it alone (Forward's active chunk).
// When it leaves, the most recently active of the others takes over.
//
// The host never waits for a terminal. Each has a queue of 256 frames;
// every frame of one output chunk shares the chunk's bytes, written with
// the header in one writev. A terminal whose queue is full gets, instead
// of what it missed, an empty data frame (the resynchronisation mark) and
// a fresh replay; one that takes no bytes for the stall time-out is closed
// with "dropping stalled attach". Input waits, with that terminal's
// reading paused, while the program's input queue has no room.
//
// A connection that sends no hello in time, sends another frame first, a
// frame of an unknown kind or oversized length, a frame only the host
// sends, a short hello or resize, a size above stream::MaxDimension, or
// begins a frame and does not finish it within the hello's time limit is
// closed; the others carry on.
//
// Everything runs on the host's loop thread.
#ifndef CORVANE_SESSION_HOST_TERMINALS_H_
#define CORVANE_SESSION_HOST_TERMINALS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/chunk.h"
#include "core/internal/session/host/attach_host.h"
#include "core/internal/session/host/servers.h"
#include "core/internal/session/stream/frame.h"
#include "core/internal/sys/fd.h"

namespace corvane::session::host {

inline constexpr size_t kAttachQueue = 256;

struct TerminalsOptions {
  // For the hello, and for any later frame once begun.
  clock::Duration hello_timeout = std::chrono::seconds(5);
  // A terminal that takes no frame for this long is dropped.
  clock::Duration stall = std::chrono::seconds(10);
  // Frames waiting per terminal (tests make it small).
  size_t queue = kAttachQueue;
};

class Terminals : public AttachServer {
 public:
  // host must outlive the server; the server lives on host's loop.
  explicit Terminals(AttachHost& host, TerminalsOptions opts = {});
  ~Terminals() override;

  void Serve(sys::Fd conn) override;
  void Forward(const loop::Chunk& broadcast, const loop::Chunk& active) override;
  bool HasActive() const override { return active_ != nullptr; }
  void Exit(int32_t code) override;
  void Shutdown() override;

  // Registered terminals.
  size_t Count() const { return attaches_.size(); }
  // Whether a terminal's input waits for room in the program's queue.
  bool InputWaiting() const { return !paused_.empty(); }

 private:
  struct Conn;

  void OnReady(Conn* c, uint32_t ready);
  void ReadFrames(Conn* c);
  // Reads on a later turn the frames c has read ahead, if any.
  void ReadSoon(Conn* c);
  // Gives a frame c has begun the hello's time limit to finish.
  void TimePartialFrame(Conn* c);
  // False once c is closed or its reading paused.
  bool HandleFrame(Conn* c, stream::Frame f);
  void Register(Conn* c);
  void Activate(Conn* c);
  bool Input(Conn* c, std::string bytes);
  void ResumeInput();
  void SendReplay(Conn* c);
  // Queues a frame; false when the queue is full.
  bool Offer(Conn* c, uint8_t kind, loop::Chunk payload);
  void Send(Conn* c, uint8_t kind, loop::Chunk payload);
  void Resync(Conn* c);
  void SendExit(Conn* c);
  void Flush(Conn* c);
  void OnStall(Conn* c);
  void Drop(Conn* c, bool graceful);
  void Close(Conn* c);
  void Rewatch(Conn* c);
  void Collect();
  void AttachesChanged();

  AttachHost& host_;
  TerminalsOptions opts_;
  log::Logger log_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<Conn*> attaches_;  // registered, in order of registration
  Conn* active_ = nullptr;
  uint64_t active_seq_ = 0;
  std::vector<Conn*> paused_;  // input waiting for room in the program's queue
  std::vector<Conn*> forward_;  // Forward's copy of attaches_
  bool collect_posted_ = false;
  bool shut_down_ = false;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_TERMINALS_H_
