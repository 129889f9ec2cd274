// Surface: one terminal of the application: a pseudo-terminal, the child
// running on it and the virtual terminal its output is fed to, all driven
// by the application's event loop.
//
//   SurfaceOptions opts{.argv = {"/usr/bin/orvik", "attach", "abc"}, .cols = 80, .rows = 24};
//   SurfaceCallbacks cb;
//   cb.on_exit = [&](int code) { ... };
//   auto surface = Surface::Start(loop, std::move(opts), std::move(cb));
//   (*surface)->Send("ls\r");
//   const vt::Terminal& screen = (*surface)->Terminal();
//
// The argv is started directly (the child is that program), or else the
// command line runs through /bin/sh -c, in the given folder, with this
// process's environment, TERM=xterm-256color and the given variables laid
// over it, in that order. Output is read without ever blocking and fed to
// the terminal as it comes; input is written from a queue bounded at
// kInputLimit bytes besides pastes: a write that does not fit is refused
// whole and logged, so a child that never reads costs at most that much
// memory and the loop never waits. Terminal replies may use kReplyHeadroom
// beyond it; the user's pastes go whole.
//
// The terminal half (surface_terminal.h) answers what a session host leaves
// to the terminal shown (colours, sizes, the extended cursor report) and
// turns a program's OSC 52 and the user's pastes into clipboard requests
// (clipboard.h).
//
// What a view reads is held here too (surface_terminal.h): the Display
// and the search, brought up to date once per turn of the loop in which
// output was read (and after a resize), before on_output is called. The
// search control's on_change runs from those updates, from its own calls
// and from PerformAction.
//
// A turn feeds at most half a millisecond's worth of output (or 256 KiB);
// a surface that took that much sits out the next turn, so a busy child
// holds up keys, frames and the other surfaces no longer than that. While
// the user types into another surface of the thread (a Send to it within
// the last second), the share is a tenth of a millisecond (or 16 KiB) and
// the surface sits out a millisecond after it.
//
// The title is reported when it changes and the exit code exactly once,
// after the output written before the exit has reached the screen. The
// screen stays after the exit; the first key sent after it reports that
// the surface may close (once). Close (also run by the destructor) hangs
// up the child, closes the pty and reaps the child without waiting.
//
// A Surface belongs to the loop's thread; callbacks run there, never
// inside a call the application makes, except the clipboard answers a
// request callback gives at once and on_close (inside Send). A callback may
// Close the surface; it is destroyed only from on_exit, on_close or a later
// turn of the loop.
#ifndef CORVANE_VITREL_CORE_SURFACE_H_
#define CORVANE_VITREL_CORE_SURFACE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Vitrel/Core/clipboard.h"
#include "app/Vitrel/Core/event_loop.h"
#include "app/Vitrel/Core/surface_options.h"
#include "app/Vitrel/Core/surface_terminal.h"
#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

class Surface {
 public:
  // Opens the pty and starts the child. Errors: the pty package's ("host:
  // open pty: ...", "host: start <program>: <reason>" for a program that
  // cannot be found or a folder that cannot be entered), "vt: ..." for a bad size, "terminal: watch: <reason>".
  static errs::Result<std::unique_ptr<Surface>> Start(EventLoop& loop, SurfaceOptions opts, SurfaceCallbacks callbacks);

  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // The screen; valid for the surface's life, also after Close.
  vt::Terminal& Terminal() { return terminal_->Terminal(); }
  const vt::Terminal& Terminal() const { return terminal_->Terminal(); }
  // What a view draws, and its find-in-terminal; valid as the screen is.
  vitrel::Display& Display() { return terminal_->Display(); }
  const vitrel::Display& Display() const { return terminal_->Display(); }
  const vitrel::Search& Search() const { return terminal_->Search(); }
  vitrel::SearchControl& SearchControl() { return terminal_->SearchControl(); }
  // A search binding action (SurfaceTerminal::PerformAction).
  bool PerformAction(std::string_view action) { return terminal_->PerformAction(action); }

  // Bytes of a key (or anything the user types) for the child. After the
  // exit nothing is written: the first key reports on_close. False when
  // refused: closed, exited, or the queue is full.
  bool Send(std::string_view bytes);
  // The user's paste: asks the application for the clipboard or the
  // selection (a read request), then pastes its text, confirmed first
  // when it is not safe.
  void RequestPaste(ClipboardLocation from = ClipboardLocation::kStandard);

  // New grid size for the pty (the child gets SIGWINCH) and the terminal.
  errs::Error Resize(uint16_t cols, uint16_t rows);
  void SetViewFacts(const vt::ViewFacts& view);
  // A program's OSC 52 reads and writes from now on, as a reloaded
  // configuration has them.
  void SetClipboardAccess(ClipboardAccess read, ClipboardAccess write) { terminal_->SetClipboardAccess(read, write); }

  const std::string& Title() const { return terminal_->Title(); }
  std::optional<int> ExitCode() const { return exit_code_; }
  pid_t ChildPid() const { return pid_; }
  // Another surface of this thread was sent the user's keys within the
  // last second: this one feeds its output in small shares meanwhile.
  bool TypedBeside() const;
  // Bytes queued for the child and not yet written.
  size_t Queued() const { return queue_.size() - queue_from_; }
  bool Closed() const { return closed_; }

  // Hangs up and reaps the child, closes the pty; the screen stays. Safe to
  // call more than once.
  void Close();

 private:
  Surface(EventLoop& loop, SurfaceOptions opts, SurfaceCallbacks callbacks);

  errs::Error Spawn();
  // to_the_end: reads until the pty is empty even after a short read or
  // the turn's share, as at the child's exit.
  void OnReadable(bool to_the_end = false);
  enum class Read { kDrained, kShareUsed, kEnded };
  // Reads what is there, up to one turn's share.
  Read ReadOutput(bool to_the_end);
  // Watches the pty for what is wanted now: output until it ends and
  // unless sitting out a turn, and room while input is queued.
  void UpdateWatch();
  void OnWritable();
  void OnChildExit();
  bool Enqueue(std::string_view bytes, size_t limit);

  EventLoop& loop_;
  SurfaceOptions opts_;
  SurfaceCallbacks cb_;
  std::unique_ptr<SurfaceTerminal> terminal_;  // set by Start

  sys::Fd ptmx_;
  sys::Fd pidfd_;
  pid_t pid_ = -1;
  EventLoop::Handle pty_watch_ = 0;
  EventLoop::Handle child_watch_ = 0;
  bool output_ended_ = false;
  // Set while the surface sits out a turn after taking its share.
  EventLoop::Handle resume_ = 0;
  uint32_t watching_ = 0;

  std::string queue_;
  size_t queue_from_ = 0;
  // Of Queued(), at most this much came from pastes.
  size_t unbounded_ = 0;

  std::optional<int> exit_code_;
  bool close_reported_ = false;
  bool closed_ = false;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SURFACE_H_
