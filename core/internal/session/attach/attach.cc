#include "core/internal/session/attach/attach.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/loop/loop.h"
#include "core/internal/loop/writer.h"
#include "core/internal/session/attach/detach_key.h"
#include "core/internal/session/attach/relay.h"
#include "core/internal/session/attach/terminal.h"
#include "core/internal/session/stream/frame.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/sig/signal_pipe.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/unixsock/dial.h"

namespace corvane::session::attach {

namespace {

constexpr size_t kInputBuffer = 32768;
// Reads of the socket: large, so that a burst of output frames becomes one
// write to the terminal.
constexpr size_t kOutputBuffer = 256 << 10;

std::string Frame(stream::Kind kind, std::string_view payload) {
  auto header = stream::Header(kind, payload.size());
  std::string f(header.data(), header.size());
  return f.append(payload);
}

std::string HelloFrame(int out) {
  TerminalSize size = Size(out);
  return Frame(stream::KindHello, stream::Hello{stream::Version, size.cols, size.rows}.MarshalBinary());
}

// "hangup", "terminated": the signal's description as the error shows it.
std::string SignalText(int signo) {
  const char* d = sigdescr_np(signo);
  std::string text = d != nullptr ? d : "signal " + std::to_string(signo);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// One attach on one loop: the input, the socket in both directions, the
// signals and the context, each a callback that runs to its end.
class Attachment {
 public:
  Attachment(loop::Loop& lp, const ctx::Context& ctx, sig::SignalPipe& signals, int conn, const Options& options,
             bool out_is_terminal, std::vector<std::string> keys)
      : lp_(lp), ctx_(ctx), signals_(signals), conn_(conn), in_(options.In), out_(options.Out),
        keys_(std::move(keys)), relay_(options.Out, out_is_terminal), frames_(lp, conn) {}
  ~Attachment() {
    StopInput();
    lp_.Unwatch(conn_);
    lp_.Unwatch(signals_.fd());
    if (done_fd_ >= 0) lp_.Unwatch(done_fd_);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  // Starts watching; Run on the loop then goes until the attach ends.
  errs::Error Begin() {
    frames_.OnPressure([this](bool full) { PauseInput(full); });
    // A failed send ends the input; the relay sees the connection's end.
    frames_.OnError([this](const errs::Error&) { StopInput(); });
    if (errs::Error err = lp_.Watch(conn_, loop::kReadable, [this](uint32_t) { ReadSession(); })) return err;
    auto take = [this](uint32_t) {
      for (int signo : signals_.Take()) OnSignal(signo);
    };
    if (errs::Error err = lp_.Watch(signals_.fd(), loop::kReadable, take)) return err;
    if (auto fd = ctx_.DoneFd(); fd.ok()) {
      if (errs::Error err = lp_.Watch(*fd, loop::kReadable, [this](uint32_t) { Stop(ctx_.Err()); })) return err;
      done_fd_ = *fd;
    }
    WatchInput();
    return {};
  }

  // The outcome, in order of precedence: the detach key, a stop, the relay.
  errs::Result<Result> Outcome() const {
    if (detached_) return Result{.Detached = true};
    if (!stop_err_.ok()) return stop_err_;
    if (end_) return *end_;
    return errs::New("session closed");
  }

 private:
  void WatchInput() {
    errs::Error err = lp_.Watch(in_, loop::kReadable, [this](uint32_t) { ReadInput(); });
    if (err.ok()) {
      in_watched_ = true;
      return;
    }
    // A regular file cannot be watched; it is always ready to read.
    PollInput();
  }

  void PollInput() {
    poll_in_ = lp_.After(clock::Duration::zero(), [this] {
      poll_in_ = 0;
      if (ReadInput() && !paused_) PollInput();
    });
  }

  // One read, one frame. False once the input has ended.
  bool ReadInput() {
    char buf[kInputBuffer];
    auto n = sys::ReadSome(in_, buf, sizeof buf);
    if (!n.ok() && errs::Is(n.error(), sys::ErrWouldBlock)) return true;
    if (!n.ok() || *n == 0) {
      StopInput();
      return false;
    }
    std::string_view bytes(buf, *n);
    if (IsDetach(keys_, bytes)) {
      detached_ = true;
      lp_.Stop();
      return false;
    }
    frames_.Write(Frame(stream::KindData, bytes));
    return true;
  }

  void StopInput() {
    input_ended_ = true;
    if (in_watched_) lp_.Unwatch(in_);
    in_watched_ = false;
    lp_.Cancel(poll_in_);
    poll_in_ = 0;
  }

  // The session does not take input as fast as it comes: stop reading the
  // terminal until it catches up.
  void PauseInput(bool full) {
    paused_ = full;
    if (input_ended_) return;
    if (in_watched_) {
      (void)lp_.Modify(in_, full ? 0 : loop::kReadable);
    } else if (!full && poll_in_ == 0) {
      PollInput();
    }
  }

  void ReadSession() {
    auto n = sys::ReadSome(conn_, buf_.get(), kOutputBuffer);
    if (!n.ok() && errs::Is(n.error(), sys::ErrWouldBlock)) return;
    if (!n.ok()) {
      if (errs::Is(n.error(), sys::ErrConnReset)) {
        Finish(relay_.Closed());
      } else {
        Finish(errs::Errorf("read from session: {}", n.error()));
      }
      return;
    }
    if (*n == 0) {
      Finish(relay_.Closed());
      return;
    }
    if (auto end = relay_.Feed(std::string_view(buf_.get(), *n))) Finish(std::move(*end));
  }

  void Finish(errs::Result<Result> end) {
    if (!end_) end_ = std::move(end);
    lp_.Stop();
  }

  void OnSignal(int signo) {
    if (signo == SIGPIPE) return;
    if (signo == SIGWINCH) {
      TerminalSize size = Size(out_);
      frames_.Write(Frame(stream::KindResize, stream::Resize{size.cols, size.rows}.MarshalBinary()));
      return;
    }
    Stop(errs::Errorf("attach interrupted by {}", SignalText(signo)));
  }

  void Stop(errs::Error err) {
    if (stop_err_.ok()) stop_err_ = std::move(err);
    lp_.Stop();
  }

  loop::Loop& lp_;
  const ctx::Context& ctx_;
  sig::SignalPipe& signals_;
  int done_fd_ = -1;
  int conn_;
  int in_;
  int out_;
  std::vector<std::string> keys_;
  Relay relay_;
  loop::Writer frames_;
  std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(kOutputBuffer);

  bool in_watched_ = false;
  bool input_ended_ = false;
  bool paused_ = false;
  loop::TimerId poll_in_ = 0;

  bool detached_ = false;
  errs::Error stop_err_;
  std::optional<errs::Result<Result>> end_;
};

}  // namespace

errs::Result<Result> Run(const ctx::Context& ctx, const Options& options) {
  auto keys = DetachSequences(options.DetachKey);
  if (!keys.ok()) return keys.error();
  if (errs::Error err = ctx.Err()) return err;

  auto conn = unixsock::Dial(options.Socket);
  if (!conn.ok()) return errs::Errorf("connect to session: {}", conn.error());

  // SIGPIPE is taken too, and ignored: a closed output or connection must
  // fail the write rather than end the process with the terminal raw.
  sig::SignalPipe signals({SIGWINCH, SIGHUP, SIGTERM, SIGPIPE});
  if (errs::Error err = signals.Open()) return err;

  std::optional<RawMode> raw;
  if (IsTerminal(options.In)) {
    auto m = RawMode::Enter(options.In);
    if (!m.ok()) return errs::Errorf("set raw mode: {}", m.error());
    raw = std::move(*m);
  }
  const bool out_is_terminal = IsTerminal(options.Out);
  // From here on every way out leaves the terminal as it was found.
  auto restore = [&] {
    if (out_is_terminal) (void)sys::WriteAll(options.Out, RestoreSequence());
    if (raw) raw->Restore();
  };

  if (errs::Error err = sys::WriteAll(conn->get(), HelloFrame(options.Out))) {
    restore();
    return errs::Errorf("send hello: {}", err);
  }
  if (options.OnConnected) options.OnConnected();

  auto attach = [&]() -> errs::Result<Result> {
    auto lp = loop::Loop::New();
    if (!lp.ok()) return lp.error();
    Attachment a(**lp, ctx, signals, conn->get(), options, out_is_terminal, std::move(*keys));
    errs::Error err = a.Begin();
    if (err.ok()) err = (*lp)->Run();
    if (!err.ok()) return err;
    return a.Outcome();
  };
  errs::Result<Result> outcome = attach();
  restore();
  signals.Close();
  conn->reset();
  return outcome;
}

}  // namespace corvane::session::attach
