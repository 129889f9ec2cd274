// The watch: one Watch stream per live session, read through gRPC's
// callback API and applied on the supervisor's watch loop, with reconnects
// after a growing delay and the loss of a host that is gone; and the
// signals and waits of a kill.
#include "core/internal/session/supervisor/watch.h"

#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/internal/loop/loop.h"
#include "core/internal/paths/join.h"
#include "core/internal/rpc/client.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/session/supervisor/input.h"
#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/runtime.h"
#include "core/internal/session/supervisor/state.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/unixsock/dial.h"
#include "corvane/session/v1/control.grpc.pb.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {

namespace {

using session::v1::WatchResponse;

}  // namespace

// The watch task of one session. Lives on the watch loop: every member is
// touched on the loop's thread only.
struct Follow : std::enable_shared_from_this<Follow> {
  // One Watch call. gRPC calls its reactions on its own threads; they only
  // copy and post to the loop, which deletes the stream once it has ended.
  class Stream : public grpc::ClientReadReactor<WatchResponse> {
   public:
    // The shared pointer keeps the Follow alive until the stream is deleted, even after the
    // runtime has let go of it.
    Stream(loop::Loop* loop, std::shared_ptr<Follow> follow) : loop_(loop), follow_(std::move(follow)) {}

    void Begin(session::v1::SessionControlService::Stub* stub) {
      stub->async()->Watch(&call_, &req_, this);
      // The first read is queued before StartCall sets the call going. From then on the reactions
      // may run on gRPC's threads.
      StartRead(&msg_);
      StartCall();
    }
    // Only asks for the end. OnDone still comes, and Ended does the cleanup.
    void Cancel() { call_.TryCancel(); }

    void OnReadDone(bool ok) override {
      if (!ok) return;  // OnDone follows
      got_ = true;
      // The message is copied because the next read overwrites msg_. Posting before that read
      // starts keeps messages in order, as no second OnReadDone can overtake this one.
      loop_->Post([f = follow_, msg = msg_] { f->Handle(msg); });
      StartRead(&msg_);
    }
    void OnDone(const grpc::Status& status) override {
      // gRPC calls this last, so the post comes after those of all messages. The stream is not
      // deleted here but in Ended, on the loop.
      loop_->Post([f = follow_, self = this, err = rpc::StatusError(status)] { f->Ended(self, err); });
    }
    bool got() const { return got_; }

   private:
    loop::Loop* loop_;
    std::shared_ptr<Follow> follow_;
    grpc::ClientContext call_;
    session::v1::WatchRequest req_;
    WatchResponse msg_;
    bool got_ = false;
  };

  using Runtime = Supervisor::Runtime;

  // The parameter rt is moved from, so id and ctx read the member through this->rt. That works
  // because rt is declared before them; keep the declaration order.
  Follow(Watch* w, std::shared_ptr<Runtime> rt)
      : w(w), rt(std::move(rt)), id(this->rt->id), ctx(this->rt->stop.ctx) {}

  void Open() {
    // Runs for the first connection and for every retry, so the stop may have come while this was
    // queued. The stub is made once and reused by later attempts.
    if (ctx.Done()) return Finish();
    if (!stub) stub = session::v1::SessionControlService::NewStub(rpc::ConnectSocket(w->s_.CtlPath(id)));
    stream = new Stream(w->s_.loop.get(), shared_from_this());
    stream->Begin(stub.get());
  }

  // The end of the watch's context, seen on the loop.
  void Stopped() {
    // A running stream is cancelled and reaches Finish through Ended. A pending retry has nothing
    // left to call back, so it finishes here.
    if (stream != nullptr) {
      stream->Cancel();  // Ended finishes
    } else if (timer != 0) {
      w->s_.loop->Cancel(timer);
      timer = 0;
      Finish();
    }
  }

  void Ended(Stream* ended, const errs::Error& err) {
    // Read before the delete on the next line.
    bool got = ended->got();
    delete ended;
    stream = nullptr;
    if (ctx.Done()) return Finish();
    // The context is checked first, because a stream that ended through Unwatch must not be
    // recorded as a lost host.
    if (Gone()) {
      Lost();
      return Finish();
    }
    // A stream that delivered a message starts the backoff over. With none delivered, the waits
    // run kMinBackoff, twice that, four times that, up to kMaxBackoff.
    clock::Duration wait = got ? kMinBackoff : delay;
    w->s_.log.Debug("session watch interrupted",
                  {{"session", id}, {"err", err}, {"retry_in", clock::FormatDuration(wait)}});
    delay = std::min(wait * 2, kMaxBackoff);
    timer = w->s_.loop->After(wait, [self = shared_from_this()] {
      // A zero timer tells Stopped that no retry is pending.
      self->timer = 0;
      self->Open();
    });
  }

  void Finish() {
    // Keeps tasks.Done to one call for the single tasks.Add in Start.
    if (finished) return;
    finished = true;
    stub.reset();
    rt->done.cancel();
    rt->follow.reset();  // breaks the cycle; this lives on in the caller's pointer
    w->s_.tasks.Done();
  }

  // ---- One message ----

  void Handle(const WatchResponse& msg) {
    // Messages posted before the stop can still arrive after it; they are dropped.
    if (finished || ctx.Done()) return;
    switch (msg.event_case()) {
      case WatchResponse::kInfo:
        return OnInfo(msg.info());
      case WatchResponse::kExited: {
        std::optional<clock::Time> at = rpc::FromTimestamp(msg.time());
        std::optional<clock::Time> started;
        auto info = w->s_.Info(ctx, id);
        // The host's own exit time is preferred. If Info fails, the time of the message stands and
        // the start time stays unknown.
        if (info.ok() && info->has_exited_at()) at = rpc::FromTimestamp(info->exited_at());
        if (info.ok() && info->has_started_at()) started = rpc::FromTimestamp(info->started_at());
        return Exited(msg.exited().code(), started, at);
      }
      case WatchResponse::kAttaches: {
        std::lock_guard lock(w->s_.mu);
        rt->attaches = msg.attaches().count();
        break;
      }
      case WatchResponse::kTitle: {
        std::lock_guard lock(w->s_.mu);
        rt->title = msg.title().title();
        break;
      }
      case WatchResponse::kBell:
        if (w->s_.c.Bus != nullptr) {
          auto ev = std::make_unique<corvane::v1::Event>();
          ev->set_bell(id);
          w->s_.c.Bus->Publish(std::move(ev), /*durable=*/false);
        }
        return;
      case WatchResponse::kNotification:
        w->s_.Notify(ctx, id, "", msg.notification().title(), msg.notification().body());
        return;
      default:
        return;
    }
    // Only title and attach changes get here. Their locks ended with the case blocks, so mu is not
    // held during the reread.
    w->s_.Reread(ctx, id, /*durable=*/false);
  }

  void OnInfo(const session::v1::InfoResponse& info) {
    {
      // All fields change under one lock, which is released before the prompt is typed or the
      // store is read.
      std::lock_guard lock(w->s_.mu);
      rt->title = info.title();
      rt->attaches = info.attaches();
      rt->pid = info.pid();
    }
    switch (info.state()) {
      case session::v1::STATE_RUNNING: {
        TypePrompt();
        auto row = w->s_.Row(ctx, id);
        if (!row.ok()) {
          w->s_.log.Warn("read session", {{"session", id}, {"err", row.error()}});
          return;
        }
        if (row->Status == "starting") return LeaveStarting(*row);
        return w->s_.PublishChanged(*row, /*durable=*/false);
      }
      // Catches an exit that happened while no stream was open: the state after a reconnect takes
      // the same path as an exit message.
      case session::v1::STATE_EXITED: {
        std::optional<clock::Time> at, started;
        if (info.has_exited_at()) at = rpc::FromTimestamp(info.exited_at());
        if (info.has_started_at()) started = rpc::FromTimestamp(info.started_at());
        return Exited(info.exit_code(), started, at);
      }
      default:
        return w->s_.Reread(ctx, id, /*durable=*/false);
    }
  }

  // Records the exit; a resumed agent that failed at once is replaced by
  // a fresh one.
  void Exited(int32_t code, std::optional<clock::Time> started, std::optional<clock::Time> at) {
    // Without a readable row the callback is skipped. An exit already on record also returns true,
    // so on_exit_ runs for it too.
    if (!w->RecordExit(ctx, id, rt, code, at)) return;
    if (w->on_exit_) w->on_exit_(rt, started, at, code);
  }

  // Types a held first prompt, once: a bracketed paste, then a carriage
  // return on its own so that the program takes the paste first.
  void TypePrompt() {
    std::string prompt;
    {
      std::lock_guard lock(w->s_.mu);
      // The swap empties the held prompt under the lock, so a later Info after a reconnect finds
      // nothing to type. Sending happens without the lock.
      prompt.swap(rt->prompt);
    }
    if (prompt.empty()) return;
    std::string paste = Bracketed(prompt);
    Wipe(prompt);
    errs::Error err = w->input_.SendInput(ctx, id, paste);
    Wipe(paste);
    // Sent only when the paste went through, so a failed paste is not followed by a bare return.
    if (!err) err = w->input_.SendInput(ctx, id, "\r");
    if (err) w->s_.log.Warn("type prompt", {{"session", id}, {"err", err}});
  }

  // "starting" to "idle" at the row's own status time, so that a status a
  // hook already recorded stays.
  void LeaveStarting(const store::Session& row) {
    clock::Time at = row.StatusAt.IsZero() ? row.CreatedAt : row.StatusAt;
    auto changed = w->s_.c.Store->Sessions().SetSessionStatus(ctx, id, "idle", at);
    if (!changed.ok()) {
      w->s_.log.Warn("set session status", {{"session", id}, {"err", changed.error()}});
      return;
    }
    // Durable only when the store reports that the row changed.
    w->s_.Reread(ctx, id, /*durable=*/*changed);
  }

  // ---- The end of a host ----

  bool Gone() {
    // A failed Info is not enough: a slow host may miss the call and still hold its socket. It
    // counts as gone only when nothing listens there either, and otherwise the watch retries.
    if (w->s_.Info(ctx, id).ok()) return false;
    return unixsock::NoListener(w->s_.CtlPath(id));
  }

  void Lost() {
    int32_t pid = 0;
    {
      std::lock_guard lock(w->s_.mu);
      Wipe(rt->prompt);
      rt->attaches = 0;
      pid = rt->pid;
    }
    auto row = w->s_.Row(ctx, id);
    if (!row.ok()) {
      w->s_.log.Warn("read session", {{"session", id}, {"err", row.error()}});
    } else if (!row->EndedAt) {
      w->RecordLost(ctx, pid, "vanished", *row);
    }
    // Runs even when the row could not be read, so that those waiting for the end are released.
    w->MarkEnded(rt);
  }

  Watch* w;
  std::shared_ptr<Runtime> rt;
  const std::string id;
  const ctx::Context ctx;
  std::unique_ptr<session::v1::SessionControlService::Stub> stub;
  // At most one of stream and timer is set: a call is open or a retry is pending. Stopped relies
  // on this to choose how to finish.
  Stream* stream = nullptr;
  loop::TimerId timer = 0;
  clock::Duration delay = kMinBackoff;
  bool finished = false;
};

errs::Result<bool> Watch::WaitEnded(const ctx::Context& ctx, const std::shared_ptr<Runtime>& rt,
                                         clock::Duration d) {
  // Both ends are polled as descriptors, so either one wakes the wait at once.
  auto ended = rt->ended.ctx.DoneFd();
  auto caller = ctx.DoneFd();
  if (!ended.ok()) return ended.error();
  if (!caller.ok()) return caller.error();
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    // Checked before the time left, so a zero wait still reports true for a session that has
    // ended.
    if (rt->IsEnded()) return true;
    if (errs::Error err = ctx.Err()) return err;
    // Rounded up: with 0.4 ms left this polls for 1 ms, where rounding down would give 0 and
    // report a timeout early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{*ended, POLLIN, 0}, {*caller, POLLIN, 0}};
    // An interrupted poll goes round again with the remaining time worked out anew.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return sys::Errno("poll", errno);
  }
}

errs::Error Watch::Stop(const ctx::Context& ctx,
                             const std::vector<std::pair<std::string, std::shared_ptr<Runtime>>>& live, bool force) {
  struct Step {
    int signo;
    clock::Duration wait;
  };
  // With force both rounds send SIGKILL; without it the second round reaches only those that
  // outlasted the hangup.
  const Step steps[] = {{force ? SIGKILL : SIGHUP, s_.c.KillGrace}, {SIGKILL, kKillWait}};
  for (const Step& step : steps) {
    bool all_ended = true;
    for (const auto& [id, rt] : live) {
      if (rt->IsEnded()) continue;
      all_ended = false;
      // A failed signal is only logged and the session is still waited for, as it may be ending
      // already.
      if (errs::Error err = s_.Signal(ctx, id, step.signo)) {
        s_.log.Warn("signal session", {{"session", id}, {"signal", step.signo}, {"err", err}});
      }
    }
    if (all_ended) return {};
    // One deadline for all of them.
    const auto deadline = std::chrono::steady_clock::now() + step.wait;
    for (const auto& [id, rt] : live) {
      // With a wait of 5 s, if the first session takes 3 s the next has 2 s left. Once the time is
      // used up, the rest get a zero wait, which still notices an end.
      auto left = deadline - std::chrono::steady_clock::now();
      auto ended = WaitEnded(ctx, rt, std::max(left, std::chrono::steady_clock::duration::zero()));
      if (!ended.ok()) return ended.error();
    }
  }
  // Also reached when a session outlasted both rounds, so success alone does not prove that all
  // have ended.
  return {};
}

std::shared_ptr<Supervisor::Runtime> Watch::Start(const std::string& id, std::string prompt,
                                                             bool resumed) {
  std::shared_ptr<Runtime> rt;
  {
    std::lock_guard lock(s_.mu);
    if (auto it = s_.sessions.find(id); it != s_.sessions.end()) {
      Wipe(prompt);
      return it->second;
    }
    rt = std::make_shared<Runtime>();
    rt->id = id;
    rt->prompt = std::move(prompt);
    rt->resumed = resumed;
    rt->stop = ctx::WithCancel(s_.base);
    // Pairs with the increment below: MarkEnded lowers live only while this is set, so a runtime
    // is counted down once.
    rt->counted = true;
    s_.live++;
    s_.sessions[id] = rt;
    if (s_.closed) {
      // No follow will run for this runtime, so done is ended here for anyone who waits on it.
      rt->done.cancel();
      return rt;
    }
    s_.tasks.Add();
  }
  // Called after mu is released, so the callback does not run under the lock.
  if (s_.c.OnLive) s_.c.OnLive();
  s_.loop->Post([this, rt] {
    auto f = std::make_shared<Follow>(this, rt);
    // Runtime and Follow now own each other, which keeps the follow alive between events until
    // Finish breaks the cycle.
    rt->follow = f;
    f->Open();
  });
  return rt;
}

void Watch::MarkEnded(const std::shared_ptr<Runtime>& rt) {
  if (rt->IsEnded()) return;
  {
    // Before the end is seen: whoever waits for it finds the count right.
    std::lock_guard lock(s_.mu);
    if (rt->counted) s_.live--;
    rt->counted = false;
  }
  rt->MarkEnded();
  if (s_.c.OnLive) s_.c.OnLive();
}

void Watch::Unwatch(const std::shared_ptr<Runtime>& rt) {
  // Cancelled before the post, so a follow whose first Open is still queued sees the stop there.
  rt->stop.cancel();
  s_.loop->Post([rt] {
    // Null before the follow has been made and after it has finished.
    if (auto f = rt->follow) f->Stopped();
  });
}

bool Watch::RecordExit(const ctx::Context& ctx, const std::string& id, const std::shared_ptr<Runtime>& rt,
                            int32_t code, std::optional<clock::Time> exited_at) {
  if (rt) {
    std::lock_guard lock(s_.mu);
    Wipe(rt->prompt);
  }
  auto row = s_.Row(ctx, id);
  if (!row.ok()) {
    s_.log.Warn("read session", {{"session", id}, {"err", row.error()}});
    return false;
  }
  // The first recorded end wins: a later report changes no stored field, but still ends the
  // runtime and publishes the row.
  if (row->EndedAt) {
    if (rt) MarkEnded(rt);
    s_.PublishChanged(*row, /*durable=*/false);
    return true;
  }
  // A host that gave no exit time gets the present time. Cut to whole milliseconds, 12.3456 s
  // becomes 12.345 s.
  clock::Time at = exited_at.value_or(clock::Now()).Truncate(std::chrono::milliseconds(1));
  s_.RecordEnd(ctx, id, {.status = "exited", .code = code, .at = at});
  s_.log.Info("session exited", {{"session", id}, {"exit_code", code}});
  // Comes after RecordEnd, so whoever wakes on the end does not read the row before that write was
  // attempted.
  if (rt) MarkEnded(rt);
  s_.Reread(ctx, id, /*durable=*/true);
  return true;
}

void Watch::RecordLost(const ctx::Context& ctx, int32_t pid, const std::string& reason,
                            const store::Session& row) {
  s_.RecordEnd(ctx, row.ID, {.status = "lost", .at = NowMilli(), .reason = reason});
  RemoveStale(row.ID);
  s_.log.Warn("session lost", {{"session", row.ID}, {"pid", pid}, {"reason", reason}});
  s_.Reread(ctx, row.ID, /*durable=*/true);
}

void Watch::RemoveStale(const std::string& id) {
  for (const char* ext : {".ctl", ".io", ".lock"}) {
    std::string path = paths::Join({s_.c.Paths.Run, id + ext});
    // A file that is already missing is fine. Any other failure is logged and the remaining files
    // are still tried.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      s_.log.Warn("remove stale session file", {{"session", id}, {"err", sys::Errno("remove " + path, errno)}});
    }
  }
}

}  // namespace corvane::session::supervisor
