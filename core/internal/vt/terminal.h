// Terminal: the session host's headless virtual terminal. It is fed every
// byte the session's program writes, keeps the screen and scrollback, answers
// the terminal queries that attached terminals never see, reports the
// bell, title changes and desktop notifications, and renders a replay that
// redraws all of it on a blank terminal of the same size.
//
//   vt::Options opts{.cols = 80, .rows = 24};
//   opts.write_pty = [&](std::string_view reply) { pty.Reply(reply); };
//   auto term = vt::Terminal::New(std::move(opts));
//   term->Write(output);                    // after forwarding output
//   errs::Result<std::string> replay = term->Snapshot();
//
// libvterm's state layer parses (cursor, pen, modes, character sets); the
// cells are our own (screen.h). A scanner in front of libvterm hands it
// only whole strings and keeps the queries that libvterm answers wrongly
// or not at all for our own answers. What nearly all output is made of
// (text, line moves, SGR, plain cursor and erase sequences) is done here
// without libvterm, which is brought in step before it reads anything.
//
// Answers, byte for byte (ST is ESC \ here):
//   primary device attributes  ESC[c, ESC[0c   ESC[?62;22;52c
//   secondary                  ESC[>c, ESC[>0c ESC[>1;10;0c
//   tertiary                   ESC[=c, ESC[=0c ESC P!|00000000 ST
//   version (XTVERSION)        ESC[>q, ESC[>0q ESC P>|corvane VERSION ST
//   status report              ESC[5n          ESC[0n
//   cursor position            ESC[6n          ESC[ROW;COLR (1-based; from
//                                               the region's top in origin mode)
//   mode state (DECRQM)        ESC[?N$p        ESC[?N;S$y, ESC[N;S$y for ANSI
//                                               modes: S 1 set, 2 reset, 0 unknown
//   keyboard flags             ESC[?u          ESC[?FLAGSu
//   capabilities (XTGETTCAP)   ESC P+q HEX ST  ESC P1+r HEX=HEX ST, or
//                                               ESC P0+r HEX ST for unknown names
// Colour queries (OSC 4/10/11/12 with "?") and the extended cursor report
// ESC[?6n are left to the attached terminals: the virtual terminal stays
// silent on them.
//
// The application's terminal sits behind a host that answers the queries
// above, so with Answers::kView it answers none of them and instead those
// the host leaves to the terminal shown, from Options::view:
//   colours (OSC 4/10/11/12 "?")   ESC]4;N;rgb:RRRR/GGGG/BBBB, ESC]10;rgb:...
//                                    with the query's own terminator
//   text area in pixels            ESC[14t         ESC[4;HEIGHT;WIDTHt
//   cell in pixels                 ESC[16t         ESC[6;HEIGHT;WIDTHt
//   text area, screen in cells     ESC[18t, 19t    ESC[8;ROWS;COLSt, ESC[9;...
//   extended cursor position       ESC[?6n         ESC[?ROW;COL;1R
// and hands clipboard requests (OSC 52) to on_clipboard.
//
// Threading: one thread (the host's event loop) owns a Terminal. Callbacks
// in Options run on that thread, after the libvterm call that raised them
// has returned, in the order they were raised; a title change is reported
// once per write, with the last title.
#ifndef CORVANE_VT_TERMINAL_H_
#define CORVANE_VT_TERMINAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"
#include "core/internal/vt/colors.h"
#include "core/internal/vt/modes.h"
#include "core/internal/vt/screen.h"

struct VTerm;  // libvterm's handle (vterm.h), for EncodeInput

namespace corvane::vt {

inline const errs::Error ErrClosed = errs::New("vt: terminal closed");
inline const errs::Error ErrIncompleteSequence = errs::New("vt: unfinished escape sequence cannot be replayed");

// Scrollback kept when Options::scrollback_bytes is 0.
inline constexpr int64_t kDefaultScrollbackBytes = 10'000'000;
// Longest unfinished escape sequence a replay carries.
inline constexpr size_t kContinuationMaxBytes = 1 << 20;

enum class Answers : uint8_t {
  kHost,  // the session host's virtual terminal
  kView,  // a terminal shown to the user, behind a host
};

// What a terminal shown tells programs about itself.
struct ViewFacts {
  ViewFacts();
  // Colours before a program changes them; the xterm palette by default.
  std::array<Rgb, 256> palette;
  Rgb foreground{0xe5, 0xe5, 0xe5};
  Rgb background{0x00, 0x00, 0x00};
  Rgb cursor{0xe5, 0xe5, 0xe5};
  // One cell, in device pixels.
  uint16_t cell_width = 8;
  uint16_t cell_height = 16;

  bool operator==(const ViewFacts&) const = default;
};

struct Options {
  // Neither may be 0.
  uint16_t cols = 0;
  uint16_t rows = 0;
  // Scrollback limit in bytes of cell storage; 0 for the default, negative
  // is refused.
  int64_t scrollback_bytes = 0;
  // Keep the text of history beside its cells (Scrollback's keep_text), for
  // a terminal that is searched.
  bool keep_history_text = false;
  // Replies for the program. Each callback may be empty.
  std::function<void(std::string_view reply)> write_pty;
  std::function<void(std::string_view title)> on_title;
  std::function<void(std::string_view title, std::string_view body)> on_notify;
  std::function<void()> on_bell;
  // Which queries this terminal answers (see above).
  Answers answers = Answers::kHost;
  ViewFacts view;
  // kView only: an OSC 52 request, the text after "52;", and the
  // terminator its answer ends with.
  std::function<void(std::string_view request, std::string_view terminator)> on_clipboard;
  // Text (ASCII and UTF-8), CR, LF, BS, TAB, SGR and the plain cursor and
  // erase sequences are done here, with libvterm kept in step; false sends
  // every byte through libvterm, for tests that compare the two.
  bool direct_text = true;
};

class Terminal {
 public:
  // Fails with "vt: invalid size CxR" or "vt: invalid scrollback size N".
  static errs::Result<Terminal> New(Options opts);

  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) noexcept;
  ~Terminal();

  // Feeds program output of any size now, after any output kept by Defer.
  // Nothing for a closed terminal.
  void Write(std::string_view output);

  // Keeps output to be fed later, so that the caller can forward output
  // first and parse when it has time: Drain feeds it, and every other
  // operation feeds all of it first, so a snapshot always reflects all
  // output given before it. The event loop defers each chunk right after
  // forwarding it and drains when it has nothing to forward, or when the
  // lag passes a bound of its choosing; replies to queries then come at
  // the drain.
  void Defer(std::string_view output);
  // Feeds up to max_bytes of the deferred output.
  void Drain(size_t max_bytes);
  // Bytes deferred and not yet fed.
  size_t Lag() const;

  // New size. ErrClosed, or "vt: invalid size CxR".
  errs::Error Resize(uint16_t cols, uint16_t rows);

  // The replay: cursor style, colour overrides, scrollback, screens, modes,
  // cursor and pen, then any unfinished escape sequence. ErrClosed, or
  // ErrIncompleteSequence when an unfinished sequence is too long to keep.
  errs::Result<std::string> Snapshot();
  // The same replay in pieces, handed to piece in order as they are drawn,
  // so that the first rows can be sent while the rest are drawn: the first
  // cut after the row that reaches first_piece bytes, each later one after
  // twice as many, up to max_piece (a piece can pass its size by a row).
  // Nothing for an empty replay; the errors come before any piece.
  errs::Error Snapshot(size_t first_piece, size_t max_piece, const std::function<void(std::string)>& piece);

  // New facts for the queries of Answers::kView, from the next write on.
  void SetViewFacts(const ViewFacts& view);

  // Frees the terminal; further writes do nothing and other calls fail
  // with ErrClosed.
  void Close();

  // What the program has set, for the host and for tests. Valid until the
  // next write or resize; only for a terminal that is not closed.
  const Screen& Primary() const;
  // The alternate screen, or null while the primary one is shown.
  const Screen* Alternate() const;
  const Scrollback& History() const;
  // Cursor position, 0-based.
  int CursorRow() const;
  int CursorCol() const;
  const Pen& CurrentPen() const;
  // The pens the screens' and history's cells name; RowViews read them.
  const PenTable& Pens() const;
  const Modes& TrackedModes() const;
  const ColorOverrides& Colors() const;
  const std::string& Title() const;
  // The last working folder reported with OSC 7 (as given, a file:// URL).
  const std::string& WorkingDirectory() const;
  // The kitty keyboard protocol flags of the screen shown: the top of its
  // stack, 0 while none are pushed.
  int KeyboardFlags() const;

  // Input for the program encoded by libvterm under the modes the program
  // set (cursor keys, keypad, newline): feeds any deferred output first,
  // then runs encode with libvterm's handle and returns what libvterm
  // wrote during it (vterm_keyboard_key and its kin), which never goes to
  // write_pty. "" for a closed terminal.
  std::string EncodeInput(const std::function<void(VTerm*)>& encode);

 private:
  class Impl;
  explicit Terminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::vt

#endif  // CORVANE_VT_TERMINAL_H_
