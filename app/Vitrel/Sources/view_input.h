// ViewInput: a terminal view's Qt input events handed to the core's
// TerminalInput, which encodes them for the program and keeps the user
// input marks. The view calls one function per event and acts on what it
// returns (select text, show its context menu, move its viewport, take
// the focus); ViewInput never writes bytes itself and holds only the
// state those events leave behind:
//
// - a left click into a view without the focus only focuses it: neither
//   its press nor its release reaches the program;
// - when input method text commits and so ends a composition, a plain
//   Left arrow that the same key press brings is dropped (the input
//   method already moved past the text); Right, Up, Down and a Left with
//   modifiers go on. Qt does not say which press brought a commit: the
//   view calls ForgetCommit once the turn of the event loop that
//   delivered it is over, so that a Left pressed later is the user's;
// - the right-side modifiers down, which Qt's modifier state cannot tell;
// - the keys whose press ran a key binding, so that the program gets no
//   release of a press it never saw;
// - the part of a wheel turn below one notch (high-resolution wheels
//   report eighths of one).
//
//   ViewInput in(terminal_input, [this](const BindingAction& a) { return Perform(a); });
//   void View::keyPressEvent(QKeyEvent* e) { in.KeyPress(*e, &app->config()->keymap); }
//   void View::wheelEvent(QWheelEvent* e) { ScrollViewport(in.Wheel(*e, CellAt(e->position()))); }
//
// Every key press and every mouse-button press counts as the user's
// (TerminalInput::UserPress), the focusing click included; releases,
// motion, wheel and committed text do not. Main thread only.
#ifndef CORVANE_VITREL_VIEW_INPUT_H_
#define CORVANE_VITREL_VIEW_INPUT_H_

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <functional>
#include <vector>

#include "app/Vitrel/Core/binding_action.h"
#include "app/Vitrel/Core/keymap.h"
#include "app/Vitrel/Core/terminal_input.h"

namespace corvane::vitrel {

// X11's button for a Qt mouse button: left, middle, right, the wheel's
// four, back (8), forward (9) and two more; kNone for the rest.
MouseButton ToMouseButton(Qt::MouseButton button);

class ViewInput {
 public:
  // Carries out a key binding's action; false when it could not be done
  // now (a "performable:" binding then leaves the key to the program).
  // It runs as a user action.
  using Perform = std::function<bool(const BindingAction& action)>;

  // perform may be empty: keys are then never bound.
  ViewInput(TerminalInput& input, Perform perform) : input_(input), perform_(std::move(perform)) {}
  ViewInput(const ViewInput&) = delete;
  ViewInput& operator=(const ViewInput&) = delete;

  // A key press or repeat: a binding of keymap (key_binding.h) when one
  // matches and no composition runs, else bytes for the program. The
  // binding's key reaches the program too when it is "unconsumed:", or
  // "performable:" and could not be done. Returns whether the key was
  // used: bound, or bytes went out.
  bool KeyPress(const QKeyEvent& event, const Keymap* keymap = nullptr);

  // For the view's ShortcutOverride: whether the key stays with the
  // terminal (accept the override) rather than going to the application.
  // Only an enabled application shortcut leaves, as app_shortcut tells.
  // A shifted key is also offered in its US-layout form, since X11 sends
  // Ctrl+Shift+[ as Ctrl+Shift+{, and Backtab as Tab.
  using AppShortcut = std::function<bool(QKeyCombination combination)>;
  static bool KeepsKey(const QKeyEvent& event, const AppShortcut& app_shortcut);
  bool KeyRelease(const QKeyEvent& event);

  // The input method's composition and committed text; the replacement
  // range is not used.
  void InputMethod(const QInputMethodEvent& event);

  enum class Click {
    kTaken,     // the program tracks the mouse and got the report
    kNotTaken,  // for the view: select, or its context menu
    kFocusing,  // the click only focuses the view: take the focus, nothing else
  };
  // focused: the view has the keyboard focus already.
  Click MousePress(const QMouseEvent& event, MousePosition pos, bool focused);
  Click MouseRelease(const QMouseEvent& event, MousePosition pos);
  void MouseMove(const QMouseEvent& event, MousePosition pos);
  // The pointer left the view; held buttons keep their reports going.
  void Leave(Qt::MouseButtons held);

  // Pixel deltas are precise scrolls, doubled; others count notches of
  // 120. Returns the lines for the viewport (TerminalInput::Scroll).
  int Wheel(const QWheelEvent& event, MousePosition pos);

  // The view lost the keyboard focus: no click is pending, no modifier
  // is down as far as we know.
  void FocusOut();

  // Keys from here on did not come with the last commit.
  void ForgetCommit() { composition_just_committed_ = false; }

 private:
  TerminalInput& input_;
  Perform perform_;
  std::vector<quint32> bound_keys_;  // X11 key codes whose press was bound
  Mods right_mods_ = 0;
  bool swallow_left_release_ = false;
  bool composition_just_committed_ = false;
  int angle_x_ = 0;
  int angle_y_ = 0;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_VIEW_INPUT_H_
