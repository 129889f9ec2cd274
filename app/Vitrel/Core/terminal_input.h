// TerminalInput: what the view hands the terminal from the keyboard, the
// input method and the mouse, turned into the bytes the program asked for
// and written through one function (the surface's pty writer). It also
// keeps the user input marks that the clipboard rules read:
//
// - UserAction() is true only while a write that stands for the user's
//   own key or mouse button runs (and inside a UserActionScope, which the
//   view puts around its copy, paste and select-all actions), so that a
//   clipboard request made synchronously inside such a call sees it and
//   any later one does not. Committed input-method text does not set it.
// - UserPress() tells on_user_press that the user pressed a key or a
//   mouse button in this pane; the program clipboard gate forgets its last
//   prompt there. The view calls it first thing on every key-down and
//   button press, a click that only focuses the pane included.
//
//   TerminalInput input(term, [&](std::string_view b) { surface.Send(b); },
//                       [&] { gate.UserInput(); });
//   input.UserPress();
//   input.Key(KeyEvent{.key = Key::kCharacter, .mods = kModCtrl, .text = "c", .unshifted = 'c'});
//
// One object per terminal, on the thread that owns the terminal; the
// terminal must outlive it and stay where it is.
#ifndef CORVANE_VITREL_CORE_TERMINAL_INPUT_H_
#define CORVANE_VITREL_CORE_TERMINAL_INPUT_H_

#include <functional>
#include <string>
#include <string_view>

#include "app/Vitrel/Core/key_event.h"
#include "app/Vitrel/Core/mouse_report.h"
#include "app/Vitrel/Core/preedit.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

// Lines one wheel notch moves, in the scrollback and as arrow keys.
inline constexpr int kLinesPerNotch = 3;

class TerminalInput {
 public:
  using Writer = std::function<void(std::string_view bytes)>;

  // Either function may be empty.
  TerminalInput(vt::Terminal& term, Writer write, std::function<void()> on_user_press);
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  void UserPress();
  bool UserAction() const { return user_action_ > 0; }

  class UserActionScope {
   public:
    explicit UserActionScope(TerminalInput& input) : input_(input) { ++input_.user_action_; }
    ~UserActionScope() { --input_.user_action_; }
    UserActionScope(const UserActionScope&) = delete;
    UserActionScope& operator=(const UserActionScope&) = delete;

   private:
    TerminalInput& input_;
  };

  // Encodes and writes a key record; a physical-key record writes as a
  // user action, a committed-text one does not. Returns whether any bytes
  // went out.
  bool Key(const KeyEvent& ev);

  // The input method's composition, for the view to draw; a change never
  // writes anything.
  void SetPreedit(std::string text) { preedit_.Set(std::move(text)); }
  void CancelPreedit() { preedit_.Clear(); }
  const Preedit& CurrentPreedit() const { return preedit_; }
  // The input method committed text: the composition ends and the text
  // goes to the program as a committed-text record. Returns whether bytes
  // went out.
  bool CommitText(std::string text);

  // A mouse button, as a user action. Returns whether the program took it
  // (it has mouse tracking on); otherwise the view selects.
  bool Mouse(MouseButton button, bool pressed, MousePosition pos, Mods mods);
  void MouseMove(MousePosition pos, Mods mods);
  void MouseLeave() { mouse_.Leave(); }

  // A scroll of the wheel or the touchpad: dy > 0 scrolls up (toward
  // older lines), dx > 0 to the right. Without precise deltas a unit is
  // one notch; with them a pixel, gathered until a cell height is full.
  // The program gets wheel reports when it tracks the mouse, arrow keys on
  // the alternate screen; otherwise the lines are returned for the view to
  // move its viewport by (positive: into the scrollback).
  int Scroll(double dx, double dy, bool precise, MousePosition pos, Mods mods);
  // The height of a cell in pixels, for precise scrolling.
  void SetCellHeight(double pixels) { cell_height_ = pixels > 0 ? pixels : 1; }

  // Focus in or out, reported (CSI I, CSI O) while the program has focus
  // events on (1004).
  void Focus(bool focused);

  // Pasted text as the program reads it (bracketed while 2004 is on).
  void Paste(std::string_view text);

 private:
  void Send(std::string_view bytes, bool user);

  vt::Terminal& term_;
  Writer write_;
  std::function<void()> on_user_press_;
  int user_action_ = 0;
  Preedit preedit_;
  MouseReporter mouse_;
  double cell_height_ = 1;
  double pending_x_ = 0;
  double pending_y_ = 0;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_TERMINAL_INPUT_H_
