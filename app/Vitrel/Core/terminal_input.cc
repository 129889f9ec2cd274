/*
 * Each handler asks an encoder for the bytes that fit the terminal's current modes and passes them
 * to Send, where the writer is called. Send drops an empty encoding, so handlers pass one on
 * unchecked.
 */
#include "app/Vitrel/Core/terminal_input.h"

#include <cmath>
#include <utility>

#include "app/Vitrel/Core/key_encoder.h"
#include "app/Vitrel/Core/paste.h"

namespace corvane::vitrel {

TerminalInput::TerminalInput(vt::Terminal& term, Writer write, std::function<void()> on_user_press)
    : term_(term), write_(std::move(write)), on_user_press_(std::move(on_user_press)) {}

void TerminalInput::UserPress() {
  if (on_user_press_) on_user_press_();
}

void TerminalInput::Send(std::string_view bytes, bool user) {
  if (bytes.empty() || !write_) return;
  if (user) {
    // The mark is up just while the writer runs. It is a count, so ending this scope inside one
    // the view holds leaves the mark up.
    UserActionScope scope(*this);
    write_(bytes);
  } else {
    write_(bytes);
  }
}

bool TerminalInput::Key(const KeyEvent& ev) {
  std::string bytes = EncodeKey(term_, ev);
  Send(bytes, !ev.IsCommittedText());
  return !bytes.empty();
}

bool TerminalInput::CommitText(std::string text) {
  // Cleared before the write, so a writer that looks at the preedit already finds it gone.
  preedit_.Clear();
  return Key(KeyEvent::Committed(std::move(text)));
}

bool TerminalInput::Mouse(MouseButton button, bool pressed, MousePosition pos, Mods mods) {
  std::string bytes = mouse_.Button(term_, button, pressed, pos, mods);
  Send(bytes, true);
  // Tracking decides, not the bytes: in x10 mode a release encodes to nothing, yet the program
  // still has the mouse.
  return MouseReporter::Tracking(term_);
}

void TerminalInput::MouseMove(MousePosition pos, Mods mods) { Send(mouse_.Move(term_, pos, mods), false); }

int TerminalInput::Scroll(double dx, double dy, bool precise, MousePosition pos, Mods mods) {
  // Whole steps: notches, or cells of pixels with the rest kept for the
  // next scroll of the same direction.
  auto steps = [&](double delta, double* pending) {
    if (!precise) return static_cast<int>(std::trunc(delta));
    if ((*pending > 0 && delta < 0) || (*pending < 0 && delta > 0)) *pending = 0;
    *pending += delta / cell_height_;
    // Truncation goes toward zero both ways: 25 pixels over 10-pixel cells give 2 and keep 0.5,
    // -25 give -2 and keep -0.5.
    int whole = static_cast<int>(std::trunc(*pending));
    *pending -= whole;
    return whole;
  };
  // Both axes step before the early return, so a sideways remainder is gathered even when no whole
  // step comes out.
  int up = steps(dy, &pending_y_);
  int right = steps(dx, &pending_x_);
  if (up == 0 && right == 0) return 0;

  if (MouseReporter::Tracking(term_)) {
    // One report per notch, or per line of a precise scroll.
    std::string bytes;
    auto wheel = [&](int n, MouseButton plus, MouseButton minus) {
      for (int i = 0; i < std::abs(n); ++i) bytes += mouse_.Button(term_, n > 0 ? plus : minus, true, pos, mods);
    };
    wheel(up, MouseButton::kWheelUp, MouseButton::kWheelDown);
    wheel(right, MouseButton::kWheelRight, MouseButton::kWheelLeft);
    Send(bytes, false);
    return 0;
  }
  int lines = precise ? up : up * kLinesPerNotch;
  bool alternate = false;
  // alternate starts false, so if the callback does not run, the scroll goes to the viewport.
  term_.EncodeInput([&](VTerm*) { alternate = term_.Alternate() != nullptr; });
  if (alternate) {
    // Full-screen programs without mouse tracking (less, man) scroll
    // with the arrow keys.
    std::string bytes;
    KeyEvent arrow;
    arrow.key = lines > 0 ? Key::kUp : Key::kDown;
    // A purely sideways scroll has lines at 0, so no arrows are added and Send writes nothing.
    for (int i = 0; i < std::abs(lines); ++i) bytes += EncodeKey(term_, arrow);
    Send(bytes, false);
    return 0;
  }
  return lines;
}

void TerminalInput::Focus(bool focused) {
  std::string bytes;
  term_.EncodeInput([&](VTerm*) {
    if (*term_.TrackedModes().Dec(1004)) bytes = focused ? "\x1b[I" : "\x1b[O";
  });
  Send(bytes, false);
}

void TerminalInput::Paste(std::string_view text) {
  std::string bytes;
  term_.EncodeInput([&](VTerm*) { bytes = EncodePaste(text, *term_.TrackedModes().Dec(2004)); });
  Send(bytes, false);
}

}  // namespace corvane::vitrel
