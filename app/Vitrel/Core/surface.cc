#include "app/Vitrel/Core/surface.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "app/Vitrel/Core/osc52.h"
#include "app/Vitrel/Core/paste.h"
#include "app/Vitrel/Core/program_clipboard.h"
#include "app/Vitrel/Core/terminal_log.h"
#include "core/internal/pty/pty.h"
#include "core/internal/strfmt/base64.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/sys/socket.h"

extern char** environ;

namespace corvane::vitrel {
namespace {

// Output taken in one turn of the loop, so that a busy child leaves room
// for keys, timers and the other surfaces.
constexpr size_t kReadPerTurn = 1 << 20;
constexpr size_t kReadPiece = 64 << 10;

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
  vt::Options vo{.cols = s->opts_.cols, .rows = s->opts_.rows, .scrollback_bytes = s->opts_.scrollback_bytes};
  vo.answers = vt::Answers::kView;
  vo.view = s->opts_.view;
  vo.write_pty = [self](std::string_view reply) { self->Reply(reply); };
  vo.on_title = [self](std::string_view title) {
    if (title == self->title_) return;
    self->title_.assign(title);
    if (self->cb_.on_title) self->cb_.on_title(self->title_);
  };
  vo.on_bell = [self] {
    if (self->cb_.on_bell) self->cb_.on_bell();
  };
  vo.on_clipboard = [self](std::string_view request, std::string_view terminator) {
    self->OnClipboard(request, terminator);
  };
  auto term = vt::Terminal::New(std::move(vo));
  if (!term.ok()) return term.error();
  s->term_.emplace(std::move(*term));
  if (errs::Error err = s->Spawn()) {
    s->Close();
    return err;
  }
  return s;
}

Surface::Surface(EventLoop& loop, SurfaceOptions opts, SurfaceCallbacks callbacks)
    : loop_(loop), opts_(std::move(opts)), cb_(std::move(callbacks)), self_(std::make_shared<Surface*>(this)) {}

Surface::~Surface() { Close(); }

errs::Error Surface::Spawn() {
  auto pair = pty::OpenPty(opts_.cols, opts_.rows);
  if (!pair.ok()) return pair.error();
  ptmx_ = std::move(pair->ptmx);
  if (errs::Error err = sys::SetNonBlocking(ptmx_.get(), true)) return errs::Errorf("terminal: {}", err);
  auto pid = pty::SpawnOnPty(*pair, {{"/bin/sh", "-c", opts_.command}, opts_.working_directory, ChildEnvironment(opts_)});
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

bool Surface::ReadOutput(size_t max) {
  char buf[kReadPiece];
  size_t taken = 0;
  bool any = false;
  bool ended = false;
  while (taken < max) {
    auto n = sys::ReadSome(ptmx_.get(), buf, sizeof buf);
    if (!n.ok()) {
      // EIO: every holder of the terminal side has closed it.
      ended = !errs::Is(n.error(), sys::ErrWouldBlock);
      break;
    }
    if (*n == 0) {
      ended = true;
      break;
    }
    taken += *n;
    any = true;
    term_->Write(std::string_view(buf, *n));
  }
  if (any && cb_.on_output) cb_.on_output();
  return !ended;
}

void Surface::OnReadable() {
  if (ReadOutput(kReadPerTurn)) return;
  output_ended_ = true;
  watching_ &= ~kReadable;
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
  if (!output_ended_) OnReadable();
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
  return Enqueue(bytes, kInputLimit);
}

bool Surface::Enqueue(std::string_view bytes, size_t limit) {
  if (closed_ || exit_code_ || bytes.empty()) return !bytes.empty() && !closed_ && !exit_code_;
  if (Queued() + bytes.size() > limit) {
    TerminalLog().Warn("terminal input queue full, dropping input", {{"bytes", static_cast<int64_t>(bytes.size())}});
    return false;
  }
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
      break;
    }
    queue_from_ += *n;
  }
  if (Queued() == 0) {
    queue_.clear();
    queue_from_ = 0;
  } else if (queue_from_ > queue_.size() / 2) {
    queue_.erase(0, queue_from_);
    queue_from_ = 0;
  }
  uint32_t want = (watching_ & kReadable) | (Queued() > 0 ? kWritable : 0);
  if (want != watching_ && pty_watch_ != 0) {
    watching_ = want;
    loop_.Modify(pty_watch_, watching_);
  }
}

void Surface::RequestPaste() {
  if (closed_ || !cb_.on_clipboard_read) return;
  std::weak_ptr<Surface*> weak = self_;
  cb_.on_clipboard_read(ClipboardReadRequest(
      ClipboardLocation::kStandard, {"text/plain"}, false, false,
      [weak](bool granted, std::vector<ClipboardContent> contents, std::vector<std::string> available,
             bool confirmed) {
        auto self = weak.lock();
        if (!self || !granted) return;
        Surface* s = *self;
        std::optional<std::string> text;
        for (const ClipboardContent& c : contents) {
          if (ProgramClipboard::IsTextType(c.mime)) {
            text = c.data;
            break;
          }
        }
        if (!text) return;
        if (confirmed || PasteIsSafe(*text)) {
          s->Paste(*text);
          return;
        }
        if (!s->cb_.on_clipboard_confirm) return;
        s->cb_.on_clipboard_confirm(ClipboardConfirmRequest(
            ClipboardRequest::kPaste, std::move(contents), std::move(available),
            [weak](bool granted, std::vector<ClipboardContent> contents, std::vector<std::string>) {
              auto self = weak.lock();
              if (!self || !granted) return;
              for (const ClipboardContent& c : contents) {
                if (ProgramClipboard::IsTextType(c.mime)) {
                  (*self)->Paste(c.data);
                  return;
                }
              }
            }));
      }));
}

void Surface::Paste(std::string_view text) {
  Send(PasteBytes(text, term_->TrackedModes().Dec(2004).value_or(false)));
}

void Surface::OnClipboard(std::string_view request, std::string_view terminator) {
  Osc52 r = ParseOsc52(request, kClipboardLimit);
  std::weak_ptr<Surface*> weak = self_;
  switch (r.kind) {
    case Osc52::kMalformed:
      return;
    case Osc52::kBadBase64:
      TerminalLog().Warn("program clipboard write denied: not base64");
      return;
    case Osc52::kTooLarge:
      TerminalLog().Warn("program clipboard write denied: too large", {{"bytes", static_cast<int64_t>(request.size())}});
      return;
    case Osc52::kWrite:
      if (opts_.clipboard_write == ClipboardAccess::kDeny || !cb_.on_clipboard_write) {
        TerminalLog().Info("program clipboard write denied");
        return;
      }
      cb_.on_clipboard_write(ClipboardWriteRequest(r.location, {{"text/plain", std::move(r.text)}},
                                                   opts_.clipboard_write == ClipboardAccess::kAsk, [](bool) {}));
      return;
    case Osc52::kRead:
      break;
  }
  if (opts_.clipboard_read == ClipboardAccess::kDeny || !cb_.on_clipboard_read) {
    TerminalLog().Info("program clipboard read denied");
    return;
  }
  std::string end(terminator);
  std::string selection = r.selection;
  cb_.on_clipboard_read(ClipboardReadRequest(
      r.location, {"text/plain"}, false, true,
      [weak, selection, end](bool granted, std::vector<ClipboardContent> contents, std::vector<std::string> available,
                             bool confirmed) {
        auto self = weak.lock();
        if (!self || !granted) return;
        Surface* s = *self;
        std::vector<ClipboardContent> shared = ProgramClipboard::Shared(contents);
        if (confirmed || shared.empty() || s->opts_.clipboard_read == ClipboardAccess::kAllow) {
          s->AnswerProgramRead(selection, end, shared);
          return;
        }
        if (!s->cb_.on_clipboard_confirm) return;
        s->cb_.on_clipboard_confirm(ClipboardConfirmRequest(
            ClipboardRequest::kProgramRead, std::move(shared), std::move(available),
            [weak, selection, end](bool granted, std::vector<ClipboardContent> contents, std::vector<std::string>) {
              auto self = weak.lock();
              if (self && granted) (*self)->AnswerProgramRead(selection, end, ProgramClipboard::Shared(contents));
            }));
      }));
}

void Surface::AnswerProgramRead(const std::string& selection, const std::string& terminator,
                                const std::vector<ClipboardContent>& contents) {
  std::string_view text = contents.empty() ? std::string_view() : std::string_view(contents[0].data);
  if (text.size() > kClipboardLimit) {
    TerminalLog().Warn("program clipboard read denied: too large", {{"bytes", static_cast<int64_t>(text.size())}});
    return;
  }
  Reply("\x1b]52;" + selection + ";" + strfmt::Base64Encode(text) + terminator);
}

errs::Error Surface::Resize(uint16_t cols, uint16_t rows) {
  if (errs::Error err = term_->Resize(cols, rows)) return err;
  opts_.cols = cols;
  opts_.rows = rows;
  if (closed_) return {};
  return pty::SetPtySize(ptmx_.get(), cols, rows);
}

void Surface::SetViewFacts(const vt::ViewFacts& view) {
  opts_.view = view;
  if (term_) term_->SetViewFacts(view);
}

void Surface::Close() {
  if (closed_) return;
  closed_ = true;
  self_.reset();
  loop_.Cancel(pty_watch_);
  pty_watch_ = 0;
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
