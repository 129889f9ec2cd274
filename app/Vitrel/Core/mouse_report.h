// MouseReporter: the mouse reports a program asked for, in the tracking
// and encoding modes it set on the virtual terminal: X10 (9: presses only),
// normal (1000: presses and releases), button-event (1002: and motion with
// a button down) and any-event tracking (1003: all motion); the default
// encoding (CSI M and three bytes), UTF-8 (1005), SGR (1006), urxvt (1015)
// and SGR with pixels (1016). When several are set the widest tracking and
// the last encoding of that list win.
//
//   MouseReporter mouse;
//   std::string bytes = mouse.Button(term, MouseButton::kLeft, true, pos, 0);
//
// It keeps which buttons are down and the cell of the last motion report,
// so one object serves one terminal. libvterm's own mouse functions are
// not used: they report releases and modifiers in X10 mode, know no pixel
// encoding and drop buttons 8 to 11.
#ifndef CORVANE_VITREL_CORE_MOUSE_REPORT_H_
#define CORVANE_VITREL_CORE_MOUSE_REPORT_H_

#include <cstdint>
#include <string>

#include "app/Vitrel/Core/key_event.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

// X11's numbering: the wheel is buttons 4 to 7, back and forward 8 and 9.
enum class MouseButton : uint8_t {
  kNone = 0,
  kLeft = 1,
  kMiddle = 2,
  kRight = 3,
  kWheelUp = 4,
  kWheelDown = 5,
  kWheelLeft = 6,
  kWheelRight = 7,
  kButton8 = 8,
  kButton9 = 9,
  kButton10 = 10,
  kButton11 = 11,
};

// Where the pointer is: the cell (0-based, may lie outside the screen
// while a button is held) and the pixel in the terminal's area.
struct MousePosition {
  int col = 0;
  int row = 0;
  int x = 0;
  int y = 0;
};

class MouseReporter {
 public:
  // Whether the program has mouse tracking on: the view then sends the
  // mouse to it instead of selecting text. False for a closed terminal.
  static bool Tracking(vt::Terminal& term);

  // A button went down or up (a wheel button only goes down). The report,
  // or "" when the program asked for none; the button's state is kept
  // either way.
  std::string Button(vt::Terminal& term, MouseButton button, bool pressed, MousePosition pos, Mods mods);
  // The pointer moved: a report when the program tracks this motion and
  // the cell (the pixel, for 1016) changed since the last report.
  std::string Move(vt::Terminal& term, MousePosition pos, Mods mods);
  // The pointer left the terminal: the next motion is reported wherever
  // it lands.
  void Leave() { reported_ = false; }

 private:
  uint16_t down_ = 0;  // bit n for button n
  bool reported_ = false;
  MousePosition last_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_MOUSE_REPORT_H_
