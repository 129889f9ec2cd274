// SubscribeStream: one EventService.Subscribe stream, apart from gRPC.
//
// The stream holds a cursor into the bus and writes one event at a time:
// it starts a write only when none is in flight and takes the next event
// when the transport reports the last one written (WriteDone). Events that
// are ready together go out back to back, each write but the last marked
// `more`, so that the transport can send them in one system call. Nothing
// waits: an idle stream costs no thread, and a stream whose client stops
// reading holds only its cursor until the bus cuts it off.
//
//   auto stream = SubscribeStream::Start(s, c, req, transport);
//   ... transport: stream->HeadersDone(ok), stream->WriteDone(ok), stream->Cancel()
//
// The stream ends with the error the old loop returned: ErrSlow when the
// client fell a queue behind, UNAVAILABLE "daemon is shutting down" at the
// daemon's stop, the context's error when the client went away.
#ifndef CORVANE_DAEMON_SUBSCRIBE_STREAM_H_
#define CORVANE_DAEMON_SUBSCRIBE_STREAM_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/internal/ctx/after_func.h"
#include "core/internal/ctx/context.h"
#include "core/internal/daemon/call.h"
#include "core/internal/errs/error.h"
#include "core/internal/events/subscription.h"

namespace corvane::v1 {
class SubscribeRequest;
}  // namespace corvane::v1

namespace corvane::daemon {

struct Server;

class SubscribeStream : public std::enable_shared_from_this<SubscribeStream> {
 public:
  // What the stream asks of its transport; each is called without the
  // stream's lock, and none after finish.
  struct Transport {
    std::function<void()> send_headers;  // answered by HeadersDone
    std::function<void(const events::PublishedRef& event, bool more)> write;  // answered by WriteDone
    std::function<void(const errs::Error& end)> finish;  // once
  };

  // Subscribes for call c on one of the server's workers (the snapshot
  // reads the store); a failed subscription finishes, and so does one that
  // finds the workers' queue full.
  static std::shared_ptr<SubscribeStream> Start(Server& s, const Call& c, const v1::SubscribeRequest& req,
                                                Transport transport);

  void HeadersDone(bool ok);
  void WriteDone(bool ok);
  // The client went away or the call was cut off.
  void Cancel();

  SubscribeStream(Server& s, Transport transport) : s_(s), t_(std::move(transport)) {}

 private:
  void Subscribe(const std::string& epoch, uint64_t after_seq);
  void Pump();
  // Ends the stream with err once: its clean-ups, then the transport's finish.
  void Finish(errs::Error err);
  errs::Error EndError() const;

  Server& s_;
  const Transport t_;
  ctx::Context stream_;
  ctx::CancelCauseFunc cancel_;
  ctx::Registration on_stop_;
  uint64_t conn_ = 0;
  std::shared_ptr<events::Subscription> sub_;

  std::mutex mu_;
  bool started_ = false;   // the headers have gone out
  bool writing_ = false;   // a write is in flight
  bool finished_ = false;
  std::vector<events::PublishedRef> batch_;
  size_t next_ = 0;  // the next of batch_ to write
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_SUBSCRIBE_STREAM_H_
