/*
 * Feeds program output into a virtual terminal and carries what comes back out: replies, pastes
 * and clipboard answers leave through one sink, events through the callbacks. Feed only writes and
 * raises a flag; the later Settle refreshes the search, then the display, and reports the output.
 * Clipboard traffic may be answered on a later turn, so its handlers hold a weak handle that Close
 * empties and look the object up again when the answer comes.
 */
#include "app/Vitrel/Core/surface_terminal.h"

#include <utility>

#include "app/Vitrel/Core/osc52.h"
#include "app/Vitrel/Core/paste.h"
#include "app/Vitrel/Core/program_clipboard.h"
#include "app/Vitrel/Core/terminal_log.h"
#include "core/internal/strfmt/base64.h"

namespace corvane::vitrel {

// Built in two steps because the terminal's handlers need the object's address, which stays put on
// the heap. If the terminal refuses its options, the half-built object is destroyed with term_ and
// display_ still empty.
errs::Result<std::unique_ptr<SurfaceTerminal>> SurfaceTerminal::New(const SurfaceOptions& opts,
                                                                     const SurfaceCallbacks& callbacks, Sink sink,
                                                                     Post post) {
  std::unique_ptr<SurfaceTerminal> t(new SurfaceTerminal(opts, callbacks, std::move(sink), std::move(post)));
  SurfaceTerminal* self = t.get();
  vt::Options vo;
  vo.cols = opts.cols;
  vo.rows = opts.rows;
  vo.scrollback_bytes = opts.scrollback_bytes;
  // Searched from the view.
  vo.keep_history_text = true;
  vo.answers = vt::Answers::kView;
  vo.view = opts.view;
  vo.write_pty = [self](std::string_view reply) { self->sink_(reply, true); };
  // A title equal to the stored one is dropped, so "build" set twice in a row is reported once.
  // The stored title starts empty, so an empty one at first reports nothing.
  vo.on_title = [self](std::string_view title) {
    if (title == self->title_) return;
    self->title_.assign(title);
    if (self->cb_.on_title) self->cb_.on_title(self->title_);
  };
  vo.on_bell = [self] {
    if (self->cb_.on_bell) self->cb_.on_bell();
  };
  // After Close output can still be fed and changes the screen, but clipboard requests in it stop
  // here.
  vo.on_clipboard = [self](std::string_view request, std::string_view terminator) {
    if (self->self_) self->OnClipboard(request, terminator);
  };
  auto term = vt::Terminal::New(std::move(vo));
  if (!term.ok()) return term.error();
  // The terminal must be in its final place before the display is built on it.
  t->term_.emplace(std::move(*term));
  t->display_.emplace(*t->term_);
  t->display_->SetSearch(&t->search_);
  return t;
}

// The report handler uses control_, which is constructed after search_, so it must not run before
// construction is complete.
SurfaceTerminal::SurfaceTerminal(const SurfaceOptions& opts, const SurfaceCallbacks& callbacks, Sink sink, Post post)
    : read_(opts.clipboard_read), write_(opts.clipboard_write), cb_(callbacks), sink_(std::move(sink)),
      search_([this](const SearchReport& report) { control_.ApplySearch(report); }),
      control_({.perform =
                    [this](std::string_view action, bool quiet) {
                      bool done = PerformAction(action);
                      // By name only: a needle is what the user typed.
                      if (!done && !quiet) {
                        // Cuts at the first colon: "search:needle" is logged as "search", and an
                        // action without a colon whole.
                        CoreLog().Info("terminal binding action refused",
                                           {{"action", action.substr(0, action.find(':'))}});
                      }
                      return done;
                    },
                .post = std::move(post)}),
      self_(std::make_shared<SurfaceTerminal*>(this)) {}

void SurfaceTerminal::Feed(std::string_view output) {
  if (output.empty()) return;
  term_->Write(output);
  fed_ = true;
}

// The search goes first because the display highlights its matches.
void SurfaceTerminal::Settle() {
  search_.Update(*term_);
  display_->Update();
  // The flag is cleared before the callback, so output fed from inside on_output counts for the
  // next Settle. After a resize alone it is false and nothing is reported.
  if (!std::exchange(fed_, false)) return;
  if (cb_.on_output) cb_.on_output();
}

// Compares the selected match before and after the action and scrolls only when a different one is
// selected. An action that leaves none selected, such as ending the search, keeps the scroll
// position.
bool SurfaceTerminal::PerformAction(std::string_view action) {
  std::string selected;
  if (action == "search_selection") selected = display_->selection().Text(Lines(*term_));
  std::optional<SearchMatch> before = search_.SelectedMatch();
  bool done = PerformSearchAction(search_, *term_, action, selected);
  std::optional<SearchMatch> after = search_.SelectedMatch();
  if (after && after != before) display_->Reveal(after->first.line);
  return done;
}

void SurfaceTerminal::SetViewFacts(const vt::ViewFacts& view) { term_->SetViewFacts(view); }

void SurfaceTerminal::RequestPaste(ClipboardLocation from) {
  if (!self_ || !cb_.on_clipboard_read) return;
  std::weak_ptr<SurfaceTerminal*> weak = self_;
  cb_.on_clipboard_read(ClipboardReadRequest(
      from, {"text/plain"}, false, false,
      [weak](bool granted, std::vector<ClipboardContent> contents, std::vector<std::string> available,
             bool confirmed) {
        // The lock fails once Close has run, and the destructor calls Close, so the raw pointer is
        // not followed after the object is gone.
        auto self = weak.lock();
        if (!self || !granted) return;
        SurfaceTerminal* s = *self;
        std::vector<ClipboardContent> text = ProgramClipboard::Shared(contents);
        if (text.empty()) return;
        if (confirmed || PasteIsSafe(text[0].data)) {
          s->Paste(text[0].data);
          return;
        }
        if (!s->cb_.on_clipboard_confirm) return;
        s->cb_.on_clipboard_confirm(ClipboardConfirmRequest(
            ClipboardRequest::kPaste, std::move(contents), std::move(available),
            [weak](bool granted, std::vector<ClipboardContent> contents, std::vector<std::string>) {
              auto self = weak.lock();
              // Filtered again, since the confirmation hands back its own contents; if nothing is
              // left, nothing is pasted.
              std::vector<ClipboardContent> text = ProgramClipboard::Shared(contents);
              if (self && granted && !text.empty()) (*self)->Paste(text[0].data);
            }));
      }));
}

void SurfaceTerminal::Paste(std::string_view text) {
  // A mode 2004 the terminal has no value for counts as off. The false marks these bytes as the
  // user's paste, not a reply.
  sink_(EncodePaste(text, term_->TrackedModes().Dec(2004).value_or(false)), false);
}

void SurfaceTerminal::OnClipboard(std::string_view request, std::string_view terminator) {
  Osc52 r = ParseOsc52(request, kClipboardLimit);
  std::weak_ptr<SurfaceTerminal*> weak = self_;
  switch (r.kind) {
    case Osc52::kMalformed:
      return;
    case Osc52::kBadBase64:
      CoreLog().Warn("program clipboard write denied: not base64");
      return;
    case Osc52::kTooLarge:
      // This is the size of the request as received, still encoded: text of exactly 512 KiB takes
      // 699052 base64 characters.
      CoreLog().Warn("program clipboard write denied: too large", {{"bytes", static_cast<int64_t>(request.size())}});
      return;
    case Osc52::kWrite:
      if (write_ == ClipboardAccess::kDeny || !cb_.on_clipboard_write) {
        CoreLog().Info("program clipboard write denied");
        return;
      }
      cb_.on_clipboard_write(ClipboardWriteRequest(r.location, {{"text/plain", std::move(r.text)}},
                                                   write_ == ClipboardAccess::kAsk, [](bool) {}));
      return;
    case Osc52::kRead:
      break;
  }
  if (read_ == ClipboardAccess::kDeny || !cb_.on_clipboard_read) {
    CoreLog().Info("program clipboard read denied");
    return;
  }
  // Copied because the answer may come after this call, when the view's bytes may be gone.
  std::string end(terminator);
  std::string selection = r.selection;
  cb_.on_clipboard_read(ClipboardReadRequest(
      r.location, {"text/plain"}, false, true,
      [weak, selection, end](bool granted, std::vector<ClipboardContent> contents, std::vector<std::string> available,
                             bool confirmed) {
        auto self = weak.lock();
        if (!self || !granted) return;
        SurfaceTerminal* s = *self;
        std::vector<ClipboardContent> shared = ProgramClipboard::Shared(contents);
        // Empty contents reveal nothing, so they are answered without asking. read_ is looked at
        // again here: a change to kAllow while the request was open skips the confirmation.
        if (confirmed || shared.empty() || s->read_ == ClipboardAccess::kAllow) {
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

// Echoes the program's own selection and terminator: "hi" for selection "c" is sent as ESC
// ]52;c;aGk= and the terminator. Empty contents still give a reply, with nothing after the last
// semicolon. The limit applies before encoding, and text of exactly kClipboardLimit bytes passes.
void SurfaceTerminal::AnswerProgramRead(const std::string& selection, const std::string& terminator,
                                const std::vector<ClipboardContent>& contents) {
  std::string_view text = contents.empty() ? std::string_view() : std::string_view(contents[0].data);
  if (text.size() > kClipboardLimit) {
    CoreLog().Warn("program clipboard read denied: too large", {{"bytes", static_cast<int64_t>(text.size())}});
    return;
  }
  sink_("\x1b]52;" + selection + ";" + strfmt::Base64Encode(text) + terminator, true);
}

}  // namespace corvane::vitrel
