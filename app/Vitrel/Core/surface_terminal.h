// SurfaceTerminal: the terminal half of a surface, without pty or child: the
// virtual terminal in the role of the terminal shown (vt::Answers::kView),
// fed the program's output. Its replies, the pastes and the clipboard text a
// program may read go to a sink; titles, the bell and clipboard requests to
// the surface's callbacks.
//
//   SurfaceTerminal t(opts, callbacks, [&](std::string_view b, bool reply) { return queue.Add(b); });
//   t.Feed(output);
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
#include "app/Vitrel/Core/surface_options.h"
#include "core/internal/errs/result.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

class SurfaceTerminal {
 public:
  // Bytes for the program: a reply of the terminal (reply), or the user's
  // paste. Returns false when they were refused.
  using Sink = std::function<bool(std::string_view bytes, bool reply)>;

  // callbacks must outlive the terminal. Errors: "vt: ..." for a bad size.
  static errs::Result<std::unique_ptr<SurfaceTerminal>> New(const SurfaceOptions& opts,
                                                            const SurfaceCallbacks& callbacks, Sink sink);
  ~SurfaceTerminal() { Close(); }
  SurfaceTerminal(const SurfaceTerminal&) = delete;
  SurfaceTerminal& operator=(const SurfaceTerminal&) = delete;

  vt::Terminal& Terminal() { return *term_; }
  const vt::Terminal& Terminal() const { return *term_; }
  const std::string& Title() const { return title_; }

  // Program output; on_output follows when there was any.
  void Feed(std::string_view output);
  // The user's paste (see above).
  void RequestPaste();
  void SetViewFacts(const vt::ViewFacts& view);
  // Stops answers and requests; the screen stays.
  void Close() { self_.reset(); }

 private:
  SurfaceTerminal(const SurfaceOptions& opts, const SurfaceCallbacks& callbacks, Sink sink);

  void OnClipboard(std::string_view request, std::string_view terminator);
  void AnswerProgramRead(const std::string& selection, const std::string& terminator,
                         const std::vector<ClipboardContent>& contents);
  void Paste(std::string_view text);

  ClipboardAccess read_;
  ClipboardAccess write_;
  const SurfaceCallbacks& cb_;
  Sink sink_;
  std::optional<vt::Terminal> term_;  // set by New
  // Held weakly by the requests: empty once closed.
  std::shared_ptr<SurfaceTerminal*> self_;
  std::string title_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SURFACE_TERMINAL_H_
