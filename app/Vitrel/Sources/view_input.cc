/*
 * Turns Qt key, input method, mouse and wheel events into calls on the TerminalInput it was given,
 * and passes back what is left for the view to do. A key press goes through the commit check, then
 * the binding lookup, then the encoder, and may stop at either of the first two. Some events leave
 * marks that later ones read: a consumed binding or a focusing click hides the matching release,
 * and a commit that ends a composition hides the Left arrow right after it. Losing the focus drops
 * those marks, since the matching events may then never arrive.
 */
#include "app/Vitrel/Sources/view_input.h"

#include <algorithm>

#include "app/Vitrel/Sources/key_binding.h"
#include "app/Vitrel/Sources/key_translation.h"

namespace corvane::vitrel {
namespace {

constexpr int kAnglePerNotch = 120;

// Whole notches out of pending eighths of a degree, the rest kept; a turn
// the other way starts afresh.
int Notches(int delta, int* pending) {
  // A pending 90 followed by -60 leaves -60, not 30.
  if ((*pending > 0 && delta < 0) || (*pending < 0 && delta > 0)) *pending = 0;
  *pending += delta;
  // Division truncates toward zero, so -130 gives -1 and keeps -10, mirroring a turn the other
  // way.
  int whole = *pending / kAnglePerNotch;
  *pending -= whole * kAnglePerNotch;
  return whole;
}

}  // namespace

MouseButton ToMouseButton(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return MouseButton::kLeft;
    case Qt::MiddleButton: return MouseButton::kMiddle;
    case Qt::RightButton: return MouseButton::kRight;
    case Qt::BackButton: return MouseButton::kButton8;
    case Qt::ForwardButton: return MouseButton::kButton9;
    case Qt::ExtraButton3: return MouseButton::kButton10;
    case Qt::ExtraButton4: return MouseButton::kButton11;
    default: return MouseButton::kNone;
  }
}

bool ViewInput::KeyPress(const QKeyEvent& event, const Keymap* keymap) {
  input_.UserPress();
  right_mods_ |= RightSideBit(event.key(), event.nativeScanCode());
  // Read and cleared at once: the mark covers only the first press after a commit, whatever key
  // that is.
  bool after_commit = composition_just_committed_;
  composition_just_committed_ = false;
  if (after_commit && event.key() == Qt::Key_Left &&
      (event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
    return false;
  }
  KeyEvent ev = ToKeyEvent(event, right_mods_);
  ev.composing = input_.CurrentPreedit().Active();
  const Binding* binding = ev.composing || keymap == nullptr || !perform_ ? nullptr : FindBinding(*keymap, ev);
  if (binding != nullptr) {
    // Copies: the action may reload the configuration and its keymap.
    BindingAction action = binding->action;
    uint8_t flags = binding->flags;
    bool done;
    {
      TerminalInput::UserActionScope user(input_);
      done = perform_(action);
    }
    // With both flags set and done false this is false, and the key goes on to Key below.
    bool consumed = (flags & kConsumed) && (done || !(flags & kPerformable));
    if (consumed) {
      // Repeats press again without a release between. KeyRelease erases one entry, so a duplicate
      // would swallow a later release.
      if (ev.physical != 0 && std::find(bound_keys_.begin(), bound_keys_.end(), ev.physical) == bound_keys_.end()) {
        bound_keys_.push_back(ev.physical);
      }
      return true;
    }
    bool sent = input_.Key(ev);
    return done || sent;
  }
  return input_.Key(ev);
}

bool ViewInput::KeepsKey(const QKeyEvent& event, const AppShortcut& app_shortcut) {
  if (!app_shortcut) return true;
  Qt::KeyboardModifiers mods =
      event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // X11 sends Shift+Tab as Backtab; chords write Tab.
  auto key = event.key() == Qt::Key_Backtab ? Qt::Key_Tab : static_cast<Qt::Key>(event.key());
  if (app_shortcut(QKeyCombination(mods, key))) return false;
  if (mods & Qt::ShiftModifier) {
    char32_t us = UsLayoutCharacter(event.nativeScanCode());
    auto plain = static_cast<Qt::Key>(QChar::toUpper(us));
    // For Ctrl+Shift+{ the key code gives '[', so Ctrl+Shift+[ is asked about as well. Zero means
    // there is no US character to try.
    if (us != 0 && plain != key && app_shortcut(QKeyCombination(mods, plain))) return false;
  }
  return true;
}

bool ViewInput::KeyRelease(const QKeyEvent& event) {
  // Cleared first, so the release of a right modifier is translated without its own bit.
  right_mods_ &= ~RightSideBit(event.key(), event.nativeScanCode());
  auto bound = std::find(bound_keys_.begin(), bound_keys_.end(), event.nativeScanCode());
  if (bound != bound_keys_.end()) {
    bound_keys_.erase(bound);
    return false;
  }
  KeyEvent ev = ToKeyEvent(event, right_mods_);
  ev.composing = input_.CurrentPreedit().Active();
  return input_.Key(ev);
}

void ViewInput::InputMethod(const QInputMethodEvent& event) {
  // Read before SetPreedit below replaces the composition: the commit is marked only if one was
  // running.
  bool composing = input_.CurrentPreedit().Active();
  composition_just_committed_ = false;
  if (!event.commitString().isEmpty()) {
    input_.CommitText(event.commitString().toStdString());
    composition_just_committed_ = composing;
  }
  input_.SetPreedit(event.preeditString().toStdString());
}

ViewInput::Click ViewInput::MousePress(const QMouseEvent& event, MousePosition pos, bool focused) {
  input_.UserPress();
  composition_just_committed_ = false;
  if (event.button() == Qt::LeftButton && !focused) {
    swallow_left_release_ = true;
    return Click::kFocusing;
  }
  MouseButton button = ToMouseButton(event.button());
  if (button == MouseButton::kNone) return Click::kNotTaken;
  bool taken = input_.Mouse(button, true, pos, ToMods(event.modifiers()));
  return taken ? Click::kTaken : Click::kNotTaken;
}

ViewInput::Click ViewInput::MouseRelease(const QMouseEvent& event, MousePosition pos) {
  if (event.button() == Qt::LeftButton && swallow_left_release_) {
    swallow_left_release_ = false;
    return Click::kFocusing;
  }
  MouseButton button = ToMouseButton(event.button());
  if (button == MouseButton::kNone) return Click::kNotTaken;
  bool taken = input_.Mouse(button, false, pos, ToMods(event.modifiers()));
  return taken ? Click::kTaken : Click::kNotTaken;
}

void ViewInput::MouseMove(const QMouseEvent& event, MousePosition pos) {
  input_.MouseMove(pos, ToMods(event.modifiers()));
}

void ViewInput::Leave(Qt::MouseButtons held) {
  if (held == Qt::NoButton) input_.MouseLeave();
}

int ViewInput::Wheel(const QWheelEvent& event, MousePosition pos) {
  Mods mods = ToMods(event.modifiers());
  // Qt's horizontal deltas are positive to the left, the core's to the
  // right.
  if (!event.pixelDelta().isNull()) {
    // Pixels win when both deltas are present, and the gathered angles stay as they are.
    QPoint px = event.pixelDelta();
    return input_.Scroll(-2.0 * px.x(), 2.0 * px.y(), /*precise=*/true, pos, mods);
  }
  int up = Notches(event.angleDelta().y(), &angle_y_);
  int left = Notches(event.angleDelta().x(), &angle_x_);
  if (up == 0 && left == 0) return 0;
  return input_.Scroll(-left, up, /*precise=*/false, pos, mods);
}

void ViewInput::FocusOut() {
  swallow_left_release_ = false;
  composition_just_committed_ = false;
  right_mods_ = 0;
  // Releases after this may go elsewhere; a key left here would cost a later, unbound press its
  // release.
  bound_keys_.clear();
}

}  // namespace corvane::vitrel
