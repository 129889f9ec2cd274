// What a surface is started with: the command and its place, the size,
// what the terminal tells programs, the clipboard's access, and the
// callbacks through which it reports.
#ifndef CORVANE_VITREL_CORE_SURFACE_OPTIONS_H_
#define CORVANE_VITREL_CORE_SURFACE_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Vitrel/Core/clipboard.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

// Input queued for a child that has not read it yet; the terminal's
// replies may go this much beyond it.
inline constexpr size_t kInputLimit = 4 << 20;
inline constexpr size_t kReplyHeadroom = 64 << 10;
// The user's paste goes whole, however much is queued: they chose every
// byte of it, and dropping it would lose it without a word.
inline constexpr size_t kPasteLimit = SIZE_MAX;
// Largest clipboard text a program may write or be sent, decoded.
inline constexpr size_t kClipboardLimit = 512 << 10;

struct SurfaceOptions {
  // The program and its arguments, started as they are with no shell in
  // between (SurfaceLaunch builds them). Empty: command is run instead.
  std::vector<std::string> argv;
  // A shell command line, run through /bin/sh -c when argv is empty.
  std::string command;
  // The child's folder; empty: this process's.
  std::string working_directory;
  // Laid over this process's environment, in order.
  std::vector<std::pair<std::string, std::string>> environment;
  uint16_t cols = 80;
  uint16_t rows = 24;
  // The pty starts with raw input (TerminalLaunch::raw_input); its output
  // is still processed, so that what the program prints before it takes
  // the terminal over reads as lines.
  bool raw_input = false;
  // Scrollback in bytes of cell storage; 0 for the terminal's default.
  int64_t scrollback_bytes = 0;
  // Colours and cell size told to programs that ask.
  vt::ViewFacts view;
  // A program's OSC 52 reads and writes.
  ClipboardAccess clipboard_read = ClipboardAccess::kAsk;
  ClipboardAccess clipboard_write = ClipboardAccess::kAllow;
};

struct SurfaceCallbacks {
  // Output reached the screen.
  std::function<void()> on_output;
  std::function<void(std::string_view title)> on_title;
  std::function<void()> on_bell;
  // The child exited: its exit status, or 128 plus the signal that ended it.
  std::function<void(int code)> on_exit;
  // A key came after the exit: the surface may be closed.
  std::function<void()> on_close;
  // Unset: every such request is denied.
  std::function<void(ClipboardReadRequest)> on_clipboard_read;
  std::function<void(ClipboardConfirmRequest)> on_clipboard_confirm;
  std::function<void(ClipboardWriteRequest)> on_clipboard_write;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SURFACE_OPTIONS_H_
