// Modes: the terminal state a program sets and libvterm does not report,
// tracked from the control sequences as they pass, so that DECRQM can be
// answered and a replay can set the same state again.
#ifndef CORVANE_VT_MODES_H_
#define CORVANE_VT_MODES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::vt {

// The DEC private modes tracked, with their state at power-on. Keypad mode
// (66) is also set by ESC = and reset by ESC >.
struct DecMode {
  int number;
  bool on_at_start;
};
inline constexpr std::array<DecMode, 19> kTrackedDecModes = {{
    {1, false},     // cursor keys
    {5, false},     // reverse video
    {6, false},     // origin
    {7, true},      // autowrap
    {9, false},     // X10 mouse
    {12, false},    // cursor blink
    {25, true},     // cursor visible
    {66, false},    // application keypad
    {69, false},    // left and right margins
    {1000, false},  // mouse clicks
    {1002, false},  // mouse drags
    {1003, false},  // mouse motion
    {1004, false},  // focus events
    {1005, false},  // UTF-8 mouse encoding
    {1006, false},  // SGR mouse encoding
    {1015, false},  // urxvt mouse encoding
    {1016, false},  // SGR pixel mouse encoding
    {2004, false},  // bracketed paste
    {2026, false},  // synchronized output
}};

// The place of a mode in kTrackedDecModes, -1 for one not tracked. Inline,
// so that the place of a constant mode is known when compiling.
constexpr int DecSlot(int mode) {
  for (size_t i = 0; i < kTrackedDecModes.size(); ++i) {
    if (kTrackedDecModes[i].number == mode) return static_cast<int>(i);
  }
  return -1;
}

struct Modes {
  Modes();

  // State of a tracked DEC private mode; nullopt for one not tracked.
  std::optional<bool> Dec(int mode) const {
    int slot = DecSlot(mode);
    if (slot < 0) return std::nullopt;
    return (dec_bits >> slot & 1) != 0;
  }
  // Ignores modes not tracked.
  void SetDec(int mode, bool on);

  uint32_t dec_bits = 0;  // one bit per entry of kTrackedDecModes
  bool insert = false;    // ANSI mode 4
  bool newline = false;   // ANSI mode 20
  // How the alternate screen now shown was entered: 47, 1047 or 1049; 0
  // while the primary screen is shown.
  int alt_screen = 0;
  // Scroll region, 1-based and inclusive; 0 and 0 for the whole screen. A
  // bottom of 0 below a top is the last row, whatever the height: the
  // region follows a resize, as one set without a bottom does. A bottom
  // given keeps its row, even the last one.
  int scroll_top = 0;
  int scroll_bottom = 0;
  // Left and right margins (DECSLRM), 1-based and inclusive, in force
  // while mode 69 is set: 0 and 0 for none, a right margin of 0 for the
  // last column whatever the width.
  int margin_left = 0;
  int margin_right = 0;
  // Character sets designated to G0 to G3 (the final byte of ESC ( X and
  // its kin) and the one shifted into GL.
  std::array<char, 4> charsets = {'B', 'B', 'B', 'B'};
  int shift = 0;
  // Tab stops (columns, ascending) once a program changed them; until then
  // one every 8 columns.
  bool custom_tabs = false;
  std::vector<int> tab_stops;
  // Cursor style set with DECSCUSR, 0 (the terminal's default) to 6.
  int cursor_shape = 0;
  // Kitty keyboard protocol flag stacks of the two screens; the current
  // flags are the top of the shown screen's stack, 0 when empty.
  std::vector<int> kitty_primary;
  std::vector<int> kitty_alternate;

  bool operator==(const Modes&) const = default;
};

// The sequence that sets the scroll region of m on a screen of the given
// height, as libvterm reads it.
std::string ScrollRegionSequence(const Modes& m, int rows);

}  // namespace corvane::vt

#endif  // CORVANE_VT_MODES_H_
