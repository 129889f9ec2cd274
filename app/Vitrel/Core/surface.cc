#include "app/Vitrel/Core/surface.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "app/Vitrel/Core/terminal_log.h"
#include "core/internal/pty/pty.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/sys/socket.h"

extern char** environ;

namespace corvane::vitrel {
namespace {

// Output fed in one turn of the loop: a busy child's share, after which
// the loop serves keys, frames and the other surfaces before this one
// reads on. The time bounds a slow feed (a line feed every two bytes), the
// size a fast one. With shares of 1 MiB a key typed beside a busy pane
// waited for one share, and its echo for the next: tens of milliseconds.
constexpr auto kTurnTime = std::chrono::microseconds(500);
constexpr size_t kReadPerTurn = 256 << 10;
// While the user types into another surface, a busy one takes a fifth of
// that, in small reads, and then sits out a millisecond: the key and its
// echo each wait for whatever share is being fed when they come, and the
// busy child's relay for the processors the echo needs. With 0.5 ms shares
// back to back, an echo beside a pane running yes took twice as long as
// beside a quiet one; the busy pane catches up once the typing stops.
constexpr auto kTypingSpell = std::chrono::seconds(1);
constexpr auto kTurnTimeBesideKeys = std::chrono::microseconds(100);
constexpr size_t kReadPerTurnBesideKeys = 16 << 10;
constexpr size_t kReadPieceBesideKeys = 1 << 10;
constexpr auto kPauseBesideKeys = std::chrono::milliseconds(1);
// The user's latest key on this thread, and the surface it went to.
struct LastKey {
  const Surface* to = nullptr;
  std::chrono::steady_clock::time_point at;
};
thread_local LastKey last_key;

// At the child's exit: all the pty holds, short reads or not.
constexpr size_t kReadAtExit = 1 << 20;
constexpr size_t kReadPiece = 64 << 10;
// A pty hands out a few KiB per read while more waits; a read shorter than
// this (an echo, a prompt) has emptied it, and one more would find nothing.
constexpr size_t kShortRead = 1024;

std::vector<std::string> ChildEnvironment(const SurfaceOptions& opts) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  auto set = [&](const std::string& key, const std::string& value) {
    if (vars.find(key) == vars.end()) order.push_back(key);
    vars[key] = value;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    set(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  set("TERM", "xterm-256color");
  for (const auto& [key, value] : opts.environment) set(key, value);
  std::vector<std::string> env;
  env.reserve(order.size());
  for (const std::string& key : order) env.push_back(key + "=" + vars[key]);
  return env;
}

// Input as the program will take it: no line editing, echo, signals,
// flow control or translation of Return.
errs::Error SetRawInput(int tty) {
  termios t;
  if (tcgetattr(tty, &t) != 0) return sys::Errno("tcgetattr", errno);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(tty, TCSANOW, &t) != 0) return sys::Errno("tcsetattr", errno);
  return {};
}

int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Waits for pid on the loop once it is not gone yet: the pidfd becomes
// readable at its exit. The watch ends itself.
void ReapLater(EventLoop& loop, pid_t pid, sys::Fd pidfd) {
  auto fd = std::make_shared<sys::Fd>(std::move(pidfd));
  auto handle = std::make_shared<EventLoop::Handle>(0);
  auto watch = loop.Watch(fd->get(), kReadable, [&loop, pid, fd, handle](uint32_t) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == 0) return;
    loop.Cancel(*handle);  // fd closes with the last copy of this callback
  });
  if (watch.ok()) *handle = *watch;
}

}  // namespace

errs::Result<std::unique_ptr<Surface>> Surface::Start(EventLoop& loop, SurfaceOptions opts,
                                                      SurfaceCallbacks callbacks) {
  std::unique_ptr<Surface> s(new Surface(loop, std::move(opts), std::move(callbacks)));
  Surface* self = s.get();
  auto terminal = SurfaceTerminal::New(
      s->opts_, s->cb_,
      [self](std::string_view bytes, bool reply) {
        return self->Enqueue(bytes, reply ? kInputLimit + kReplyHeadroom : kPasteLimit);
      },
      [&loop](std::function<void()> step) { loop.After(clock::Duration(0), std::move(step)); });
  if (!terminal.ok()) return terminal.error();
  s->terminal_ = std::move(*terminal);
  if (errs::Error err = s->Spawn()) {
    s->Close();
    return err;
  }
  return s;
}

Surface::Surface(EventLoop& loop, SurfaceOptions opts, SurfaceCallbacks callbacks)
    : loop_(loop), opts_(std::move(opts)), cb_(std::move(callbacks)) {}

Surface::~Surface() { Close(); }

errs::Error Surface::Spawn() {
  auto pair = pty::OpenPty(opts_.cols, opts_.rows);
  if (!pair.ok()) return pair.error();
  if (opts_.raw_input) {
    if (errs::Error err = SetRawInput(pair->tty.get())) return errs::Errorf("terminal: raw input: {}", err);
  }
  ptmx_ = std::move(pair->ptmx);
  if (errs::Error err = sys::SetNonBlocking(ptmx_.get(), true)) return errs::Errorf("terminal: {}", err);
  std::vector<std::string> argv = opts_.argv;
  if (argv.empty()) argv = {"/bin/sh", "-c", opts_.command};
  auto pid = pty::SpawnOnPty(*pair, {std::move(argv), opts_.working_directory, ChildEnvironment(opts_)});
  if (!pid.ok()) return pid.error();
  pid_ = *pid;
  pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd_) return errs::Errorf("terminal: watch: {}", sys::Errno("pidfd_open", errno));
  auto child = loop_.Watch(pidfd_.get(), kReadable, [this](uint32_t) { OnChildExit(); });
  if (!child.ok()) return errs::Errorf("terminal: watch: {}", child.error());
  child_watch_ = *child;
  watching_ = kReadable;
  auto pty = loop_.Watch(ptmx_.get(), watching_, [this](uint32_t ready) {
    if (ready & kWritable) OnWritable();
    if ((ready & kReadable) && !closed_) OnReadable();
  });
  if (!pty.ok()) return errs::Errorf("terminal: watch: {}", pty.error());
  pty_watch_ = *pty;
  return {};
}

bool Surface::TypedBeside() const {
  return last_key.to != nullptr && last_key.to != this &&
         std::chrono::steady_clock::now() - last_key.at < kTypingSpell;
}

Surface::Read Surface::ReadOutput(bool to_the_end) {
  char buf[kReadPiece];
  size_t taken = 0;
  const bool beside = !to_the_end && TypedBeside();
  const size_t max = to_the_end ? kReadAtExit : beside ? kReadPerTurnBesideKeys : kReadPerTurn;
  const size_t piece = beside ? kReadPieceBesideKeys : sizeof buf;
  const auto until = std::chrono::steady_clock::now() + (beside ? kTurnTimeBesideKeys : kTurnTime);
  while (taken < max) {
    auto n = sys::ReadSome(ptmx_.get(), buf, std::min(piece, max - taken));
    if (!n.ok()) {
      // EIO: every holder of the terminal side has closed it.
      return errs::Is(n.error(), sys::ErrWouldBlock) ? Read::kDrained : Read::kEnded;
    }
    if (*n == 0) return Read::kEnded;
    taken += *n;
    terminal_->Feed(std::string_view(buf, *n));
    if (to_the_end) continue;
    if (*n < kShortRead) return Read::kDrained;
    if (std::chrono::steady_clock::now() >= until) break;
  }
  return Read::kShareUsed;
}

void Surface::OnReadable(bool to_the_end) {
  Read read = ReadOutput(to_the_end);
  terminal_->Settle();
  if (closed_) return;
  if (read == Read::kEnded) {
    output_ended_ = true;
  } else if (read == Read::kShareUsed && resume_ == 0 && !to_the_end) {
    // Its share taken, the surface sits out the next turn, in which keys,
    // frames and the other surfaces go first (they would otherwise wait
    // for its share in that turn as well).
    clock::Duration pause = TypedBeside() ? clock::Duration(kPauseBesideKeys) : clock::Duration(0);
    resume_ = loop_.After(pause, [this] {
      resume_ = 0;
      UpdateWatch();
    });
  }
  UpdateWatch();
}

void Surface::UpdateWatch() {
  uint32_t want = (!output_ended_ && resume_ == 0 ? kReadable : 0) | (Queued() > 0 ? kWritable : 0);
  if (want == watching_ || pty_watch_ == 0) return;
  watching_ = want;
  loop_.Modify(pty_watch_, watching_);
}

void Surface::OnChildExit() {
  int status = 0;
  pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == 0) return;
  loop_.Cancel(child_watch_);
  child_watch_ = 0;
  pidfd_.reset();
  pid_ = -1;
  // What the child wrote before it exited is on the screen before the exit
  // is told.
  if (!output_ended_) OnReadable(true);
  exit_code_ = got > 0 ? StatusCode(status) : 1;
  queue_.clear();
  queue_from_ = 0;
  if (cb_.on_exit) cb_.on_exit(*exit_code_);
}

bool Surface::Send(std::string_view bytes) {
  if (closed_) return false;
  if (exit_code_) {
    if (!close_reported_) {
      close_reported_ = true;
      if (cb_.on_close) cb_.on_close();
    }
    return false;
  }
  last_key = {this, std::chrono::steady_clock::now()};
  return Enqueue(bytes, kInputLimit);
}

bool Surface::Enqueue(std::string_view bytes, size_t limit) {
  if (closed_ || exit_code_) return false;
  if (bytes.empty()) return true;
  // What a paste queued is not counted against the keys and replies after
  // it: typing while a long paste goes out loses nothing.
  const size_t counted = Queued() - std::min(Queued(), unbounded_);
  if (limit != kPasteLimit && bytes.size() > limit - std::min(limit, counted)) {
    CoreLog().Warn("terminal input queue full, dropping input", {{"bytes", static_cast<int64_t>(bytes.size())}});
    return false;
  }
  if (limit == kPasteLimit) unbounded_ += bytes.size();
  bool was_empty = Queued() == 0;
  queue_.append(bytes);
  if (was_empty) OnWritable();  // most writes fit at once
  return true;
}

void Surface::OnWritable() {
  while (Queued() > 0) {
    auto n = sys::WriteSome(ptmx_.get(), std::string_view(queue_).substr(queue_from_));
    if (!n.ok()) {
      if (errs::Is(n.error(), sys::ErrWouldBlock)) break;
      // The child side is gone; the exit follows.
      queue_.clear();
      queue_from_ = 0;
      unbounded_ = 0;
      break;
    }
    queue_from_ += *n;
    // Taken as the paste's first: the keys' share can only seem larger.
    unbounded_ -= std::min(unbounded_, *n);
  }
  if (Queued() == 0) {
    queue_.clear();
    queue_from_ = 0;
    unbounded_ = 0;
  } else if (queue_from_ > queue_.size() / 2) {
    queue_.erase(0, queue_from_);
    queue_from_ = 0;
  }
  UpdateWatch();
}

void Surface::RequestPaste(ClipboardLocation from) {
  if (!closed_) terminal_->RequestPaste(from);
}

errs::Error Surface::Resize(uint16_t cols, uint16_t rows) {
  if (errs::Error err = terminal_->Terminal().Resize(cols, rows)) return err;
  terminal_->Settle();
  opts_.cols = cols;
  opts_.rows = rows;
  if (closed_) return {};
  return pty::SetPtySize(ptmx_.get(), cols, rows);
}

void Surface::SetViewFacts(const vt::ViewFacts& view) {
  opts_.view = view;
  terminal_->SetViewFacts(view);
}

void Surface::Close() {
  if (closed_) return;
  closed_ = true;
  if (last_key.to == this) last_key = {};
  if (terminal_) terminal_->Close();
  loop_.Cancel(pty_watch_);
  pty_watch_ = 0;
  loop_.Cancel(resume_);
  resume_ = 0;
  loop_.Cancel(child_watch_);
  child_watch_ = 0;
  if (pid_ > 0) {
    kill(pid_, SIGHUP);
    int status;
    if (waitpid(pid_, &status, WNOHANG) == 0 && pidfd_) ReapLater(loop_, pid_, std::move(pidfd_));
    pid_ = -1;
  }
  pidfd_.reset();
  ptmx_.reset();
  queue_.clear();
  queue_from_ = 0;
}

}  // namespace corvane::vitrel
