// Package-private: renders a replay from the terminal's own state.
#ifndef CORVANE_VT_REPLAY_H_
#define CORVANE_VT_REPLAY_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/internal/vt/colors.h"
#include "core/internal/vt/modes.h"
#include "core/internal/vt/screen.h"

namespace corvane::vt {

struct ReplaySource {
  const Screen& primary;
  // Null while the primary screen is shown.
  const Screen* alternate;
  const Scrollback& scrollback;
  int cursor_row;
  int cursor_col;
  // Where the primary screen's cursor was when the alternate screen was
  // entered.
  int primary_cursor_row;
  int primary_cursor_col;
  // The last character written (glyph_width 0 for none), which a
  // combining character that follows joins while the cursor is just after
  // it; phantom: it filled the last column and the cursor waits to wrap.
  bool phantom;
  // With phantom: autowrap was on when the character was written, so the
  // terminal waits to wrap; without it the cursor just stays on it.
  bool phantom_wraps;
  int glyph_row;
  int glyph_col;
  int glyph_width;
  uint32_t glyph_ch;
  // The cursor saved with DECSC, when there is one, with the cursor's
  // style and visibility, which libvterm restores too.
  bool saved;
  int saved_row;
  int saved_col;
  Pen saved_pen;
  int saved_shape;
  bool saved_visible;
  bool saved_blink;
  const Pen& pen;
  const Modes& modes;
  const ColorOverrides& colors;
  // An unfinished escape sequence or character, given out last.
  std::string_view pending;
};

// Bytes that, written to a blank terminal of the screen's size, redraw the
// scrollback and screens and set the modes, cursor and pen again.
std::string RenderReplay(const ReplaySource& src);

// The same bytes in pieces, handed to piece in order as they are drawn, so
// that the first rows can be on their way while the rest are drawn. The
// first piece is cut after the row that reaches first_piece bytes, each
// later one after twice as many, up to max_piece; a piece can pass its
// size by one row. Nothing is handed out for an empty replay.
void RenderReplay(const ReplaySource& src, size_t first_piece, size_t max_piece,
                  const std::function<void(std::string piece)>& piece);

}  // namespace corvane::vt

#endif  // CORVANE_VT_REPLAY_H_
