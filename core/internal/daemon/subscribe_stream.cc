#include "core/internal/daemon/subscribe_stream.h"

#include "core/internal/daemon/event_service.h"
#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/server.h"
#include "core/internal/rpc/status.h"
#include "core/internal/sync/worker_pool.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {

namespace {

// Events taken from the bus at once: enough to fill a system call, few
// enough to stay close to the bound of unwritten events.
constexpr size_t kBatch = 64;

// A stream that cannot be written to any more: its client has gone.
errs::Error Gone(std::string_view what) { return errs::Errorf("{}: {}", what, ctx::ErrCanceled); }

}  // namespace

std::shared_ptr<SubscribeStream> SubscribeStream::Start(Server& s, const Call& c, const v1::SubscribeRequest& req,
                                                        Transport transport) {
  auto self = std::make_shared<SubscribeStream>(s, std::move(transport));
  // The first subscriber starts the pull-request poller's timer.
  if (s.clients.fetch_add(1) == 0 && s.prs != nullptr) s.prs->Arm();
  self->conn_ = c.conn;
  auto [stream, cancel] = ctx::WithCancelCause(c.ctx);
  self->stream_ = stream;
  self->cancel_ = cancel;
  self->on_stop_ = ctx::AfterFunc(s.stopping, [cancel = cancel] { cancel(ErrShuttingDown); });

  // The snapshot reads the store: on a worker, never on a thread of gRPC's.
  const std::string epoch = req.epoch();
  const uint64_t after_seq = req.after_seq();
  if (s.workers == nullptr || !s.workers->Post([self, epoch, after_seq] { self->Subscribe(epoch, after_seq); })) {
    self->Finish(rpc::Error(grpc::StatusCode::RESOURCE_EXHAUSTED, kBusy));
  }
  return self;
}

void SubscribeStream::Subscribe(const std::string& epoch, uint64_t after_seq) {
  auto sub = s_.bus->Subscribe(stream_, epoch, after_seq,
                               [&s = s_](const ctx::Context& ctx, v1::Snapshot* out) { return s.Snapshot(ctx, out); });
  if (!sub.ok()) return Finish(sub.error());
  sub_ = std::move(*sub);
  // At once, so that the client sees the stream established even when no
  // event follows for a while.
  t_.send_headers();
}

void SubscribeStream::HeadersDone(bool ok) {
  if (!ok) return Finish(Gone("send headers"));
  {
    std::lock_guard lock(mu_);
    started_ = true;
  }
  Pump();
}

void SubscribeStream::WriteDone(bool ok) {
  if (!ok) return Finish(Gone("send event"));
  {
    std::lock_guard lock(mu_);
    writing_ = false;
    next_++;
  }
  sub_->Written(1);
  Pump();
}

void SubscribeStream::Cancel() { cancel_(errs::Error()); }

void SubscribeStream::Pump() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!started_ || writing_ || finished_) return;
    if (next_ == batch_.size()) {
      batch_.clear();
      next_ = 0;
      sub_->Take(kBatch, &batch_);
    }
    if (!batch_.empty()) {
      writing_ = true;
      events::PublishedRef event = batch_[next_];
      bool more = next_ + 1 < batch_.size();
      lock.unlock();
      t_.write(event, more);
      return;
    }
    if (sub_->Finished()) {
      lock.unlock();
      return Finish(EndError());
    }
    std::weak_ptr<SubscribeStream> weak = weak_from_this();
    if (!sub_->WhenReady([weak] {
          if (auto self = weak.lock()) self->Pump();
        })) {
      return;
    }
  }
}

errs::Error SubscribeStream::EndError() const {
  if (errs::Error err = sub_->Err()) return err;
  if (ctx::Cause(stream_) == ErrShuttingDown) {
    return rpc::Error(grpc::StatusCode::UNAVAILABLE, ErrShuttingDown.message());
  }
  return stream_.Err();
}

void SubscribeStream::Finish(errs::Error err) {
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
  }
  // Undone in reverse order: the stop arrangement, the viewed session, the
  // stream's context, the count.
  on_stop_.Stop();
  s_.viewed.Ended(conn_, [this] { s_.ClearViewed(); });
  cancel_(errs::Error());
  s_.clients.fetch_sub(1);
  t_.finish(err);
}

}  // namespace corvane::daemon
