// SurfaceTerminal: the terminal half of a surface, without pty or child: the
// virtual terminal in the role of the terminal shown (vt::Answers::kView),
// fed the program's output. Its replies, the pastes and the clipboard text a
// program may read go to a sink; titles, the bell and clipboard requests to
// the surface's callbacks.
//
//   SurfaceTerminal t(opts, callbacks, [&](std::string_view b, bool reply) { return queue.Add(b); });
//   t.Feed(output); t.Feed(more);
//   t.Settle();   // once per turn of the loop that fed it
//
// It holds what a view reads: the Display and the find-in-terminal
// (Search, and the SearchControl that asks it through binding actions).
// Settle brings both up to date with the output fed since, once for all
// of it, so that an open search costs a busy terminal one update per turn
// rather than one per read; then on_output is called. A view only reads
// them, scrolls the display and sets its selection, and runs search
// actions through PerformAction or the control.
//
// A program's OSC 52 read becomes a read request, then (when reads are to
// be asked and the answer is not confirmed yet) a confirm request, then the
// answer to the program; a write becomes a write request, to be confirmed
// when writes are to be asked. Bad base64 and writes over kClipboardLimit
// are denied and logged without content. The user's paste is a read
// request, then a confirm request when the text is not safe to paste
// (paste.h), then the bytes; bracketed when the program set mode 2004.
//
// Answers that come after Close do nothing. Belongs to one thread.
#ifndef CORVANE_VITREL_CORE_SURFACE_TERMINAL_H_
#define CORVANE_VITREL_CORE_SURFACE_TERMINAL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Vitrel/Core/clipboard.h"
#include "app/Vitrel/Core/display.h"
#include "app/Vitrel/Core/search.h"
#include "app/Vitrel/Core/search_control.h"
#include "app/Vitrel/Core/surface_options.h"
#include "core/internal/errs/result.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

class SurfaceTerminal {
 public:
  // Bytes for the program: a reply of the terminal (reply), or the user's
  // paste. Returns false when they were refused.
  using Sink = std::function<bool(std::string_view bytes, bool reply)>;
  // Runs a step on a later turn of the loop (the search's automatic first
  // selection); without one that selection is not made.
  using Post = std::function<void(std::function<void()>)>;

  // callbacks must outlive the terminal. Errors: "vt: ..." for a bad size.
  static errs::Result<std::unique_ptr<SurfaceTerminal>> New(const SurfaceOptions& opts,
                                                            const SurfaceCallbacks& callbacks, Sink sink,
                                                            Post post = nullptr);
  ~SurfaceTerminal() { Close(); }
  SurfaceTerminal(const SurfaceTerminal&) = delete;
  SurfaceTerminal& operator=(const SurfaceTerminal&) = delete;

  vt::Terminal& Terminal() { return *term_; }
  const vt::Terminal& Terminal() const { return *term_; }
  const std::string& Title() const { return title_; }

  // Program output, written to the terminal at once.
  void Feed(std::string_view output);
  // After the output of one turn, or a resize: the search and the display
  // follow the terminal, then on_output is called when output was fed.
  void Settle();

  vitrel::Display& Display() { return *display_; }
  const vitrel::Display& Display() const { return *display_; }
  // The search whose matches the display highlights.
  const vitrel::Search& Search() const { return search_; }
  // The view's side of the search; its actions run through PerformAction.
  vitrel::SearchControl& SearchControl() { return control_; }
  // Runs a search binding action ("start_search", "search:<needle>", ...;
  // "search_selection" searches the display's selected text) and shows the
  // selected match when it changed. False when the action is not a search
  // one or was refused (see PerformSearchAction).
  bool PerformAction(std::string_view action);
  // The user's paste (see above), from the clipboard or the selection.
  void RequestPaste(ClipboardLocation from = ClipboardLocation::kStandard);
  void SetViewFacts(const vt::ViewFacts& view);
  // A program's OSC 52 reads and writes from now on.
  void SetClipboardAccess(ClipboardAccess read, ClipboardAccess write) {
    read_ = read;
    write_ = write;
  }
  // Stops answers and requests; the screen stays.
  void Close() { self_.reset(); }

 private:
  SurfaceTerminal(const SurfaceOptions& opts, const SurfaceCallbacks& callbacks, Sink sink, Post post);

  void OnClipboard(std::string_view request, std::string_view terminator);
  void AnswerProgramRead(const std::string& selection, const std::string& terminator,
                         const std::vector<ClipboardContent>& contents);
  void Paste(std::string_view text);

  ClipboardAccess read_;
  ClipboardAccess write_;
  const SurfaceCallbacks& cb_;
  Sink sink_;
  std::optional<vt::Terminal> term_;  // set by New
  std::optional<vitrel::Display> display_;  // set by New, on term_
  vitrel::Search search_;
  vitrel::SearchControl control_;
  bool fed_ = false;
  // Held weakly by the requests: empty once closed.
  std::shared_ptr<SurfaceTerminal*> self_;
  std::string title_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SURFACE_TERMINAL_H_
