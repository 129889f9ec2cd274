// Package-private: renders a replay from the terminal's own state.
#ifndef CORVANE_VT_REPLAY_H_
#define CORVANE_VT_REPLAY_H_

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
  // The cursor waits to wrap after the character at (phantom_row,
  // phantom_col) that filled the last column.
  bool phantom;
  int phantom_row;
  int phantom_col;
  // The cursor saved with DECSC, when there is one.
  bool saved;
  int saved_row;
  int saved_col;
  Pen saved_pen;
  const Pen& pen;
  const Modes& modes;
  const ColorOverrides& colors;
  // An unfinished escape sequence or character, given out last.
  std::string_view pending;
};

// Bytes that, written to a blank terminal of the screen's size, redraw the
// scrollback and screens and set the modes, cursor and pen again.
std::string RenderReplay(const ReplaySource& src);

}  // namespace corvane::vt

#endif  // CORVANE_VT_REPLAY_H_
