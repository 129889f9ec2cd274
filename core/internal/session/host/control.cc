/*
 * Carries out the control calls directly on the Host's fields and turns failures into status
 * codes. Info, Signal, Release and SendInput record the contact before they check anything, so a
 * refused call restarts the linger too. The watch calls pass through to the host's Contact, which
 * keeps the streams. Nothing here waits: input is queued, and a release is posted to the loop.
 */
#include "core/internal/session/host/control.h"

#include <fmt/format.h>

#include "core/internal/rpc/timestamp.h"
#include "core/internal/session/host/live.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::session::host {

namespace {

rpc::Status Fail(grpc::StatusCode code, std::string message) { return rpc::Status{code, std::move(message), ""}; }

}  // namespace

v1::InfoResponse Control::Info() {
  Host& h = host_;
  h.contact_.Touch();
  v1::InfoResponse r = h.BuildInfo();
  // The live fields are read from the process and its pseudo-terminal, so without a running child
  // the basic state is the whole answer.
  if (h.pid_ == 0 || !h.ptmx_ || h.reaped_ || h.exited_) return r;
  r.set_current_cwd(strfmt::ToValidUTF8(ProcessCwd(h.pid_)));
  pid_t pgid = ForegroundGroup(h.ptmx_.get());
  if (pgid <= 0) return r;
  r.set_foreground_pgid(pgid);
  std::string name = ProcessName(pgid);
  if (name.empty()) return r;
  // Login shells carry a leading dash: "-/bin/zsh" becomes "/bin/zsh" here and "zsh" after the cut
  // at the last slash.
  if (name[0] == '-') name.erase(0, 1);
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  r.set_foreground_program(strfmt::ToValidUTF8(name));
  return r;
}

WatchId Control::Watch(std::shared_ptr<WatchSink> sink) {
  v1::WatchResponse first;
  *first.mutable_time() = rpc::Timestamp(clock::Now());
  *first.mutable_info() = host_.BuildInfo();
  if (host_.shut_down_) {
    // The state still arrives as the stream's one message. The id 0 returned next names no stream,
    // since Contact counts from 1.
    sink->Finish(rpc::Status{}, {first});
    return 0;
  }
  return host_.contact_.Subscribe(std::move(sink), first);
}

void Control::WatchReady(WatchId id) { host_.contact_.Ready(id); }

void Control::WatchGone(WatchId id) { host_.contact_.Unsubscribe(id); }

rpc::Status Control::Signal(const v1::SignalRequest& req) {
  Host& h = host_;
  h.contact_.Touch();
  int signo = req.signal();
  if (signo < 1 || signo > kMaxSignal) return Fail(grpc::StatusCode::INVALID_ARGUMENT, fmt::format("invalid signal {}", signo));
  errs::Error err = h.Signal(signo);
  // With a start pending, signal 15 hands 143 (128 + 15) to AbandonStart and the caller gets OK.
  if (errs::Is(err, ErrNotStarted) && h.pending_) {
    // The command never runs: the session ends as if it had died of signo.
    h.AbandonStart(128 + signo);
    return {};
  }
  if (err.ok()) return {};
  if (errs::Is(err, ErrNotStarted) || errs::Is(err, ErrExited)) {
    return Fail(grpc::StatusCode::FAILED_PRECONDITION, err.message());
  }
  return Fail(grpc::StatusCode::INTERNAL, err.message());
}

rpc::Status Control::Release(const v1::ReleaseRequest&) {
  Host& h = host_;
  h.contact_.Touch();
  if (!h.info_.exited) return Fail(grpc::StatusCode::FAILED_PRECONDITION, "child is still running");
  // Repeated calls also get OK, but the stop is posted once.
  if (!h.release_requested_) {
    h.release_requested_ = true;
    // On a later turn, so that the transport can send this answer first.
    h.loop_->Post([&h] {
      h.stopping_ = true;
      h.CheckDone();
    });
  }
  return {};
}

rpc::Status Control::SendInput(const v1::SendInputRequest& req) {
  Host& h = host_;
  h.contact_.Touch();
  const std::string& data = req.data();
  // 65536 bytes pass and 65537 are refused; the size is checked before queue space is asked for.
  if (data.size() > kMaxSendInput) {
    return Fail(grpc::StatusCode::INVALID_ARGUMENT,
                fmt::format("input of {} bytes exceeds {}", data.size(), kMaxSendInput));
  }
  // Returns ahead of the queue and exit checks, so empty input gets OK even after the child has
  // exited.
  if (data.empty()) return {};
  if (!h.input_.TryReserveInput(data.size())) {
    return Fail(grpc::StatusCode::RESOURCE_EXHAUSTED, "input queue full; the child is not reading");
  }
  if (h.exited_) return Fail(grpc::StatusCode::FAILED_PRECONDITION, ErrExited.message());
  h.input_.Push(data);
  return {};
}

}  // namespace corvane::session::host
