#include "app/Corvane/key_route.h"

#include <QKeyEvent>

#include "app/Corvane/Shortcuts/linux_keys.h"

namespace corvane::app {

namespace {

constexpr Qt::KeyboardModifiers kCompared =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

const std::array<shortcuts::ShortcutId, 4>& RepeatDropped() {
  static constexpr std::array<shortcuts::ShortcutId, 4> ids = {
      shortcuts::ShortcutId::kNextTab,
      shortcuts::ShortcutId::kPreviousTab,
      shortcuts::ShortcutId::kNextWorkspace,
      shortcuts::ShortcutId::kPreviousWorkspace,
  };
  return ids;
}

KeyRoute Route(const QKeyEvent& event, bool repeat) {
  if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride) return KeyRoute::kGoesOn;
  if (!repeat && !event.isAutoRepeat()) return KeyRoute::kGoesOn;
  // Qt turns Shift+Tab into Backtab; the table writes Ctrl+Shift+Tab.
  int key = event.key() == Qt::Key_Backtab ? Qt::Key_Tab : event.key();
  Qt::KeyboardModifiers mods = event.modifiers() & kCompared;
  for (shortcuts::ShortcutId id : RepeatDropped()) {
    QKeySequence chord = shortcuts::KeySequence(id);
    if (chord.isEmpty()) continue;
    if (chord[0].key() == key && chord[0].keyboardModifiers() == mods) return KeyRoute::kDropped;
  }
  return KeyRoute::kGoesOn;
}

bool KeyRepeats::Repeat(const QKeyEvent& event) {
  if (event.type() == QEvent::KeyRelease) {
    released_key_ = event.nativeScanCode();
    released_at_ = event.timestamp();
    return false;
  }
  if (event.isAutoRepeat()) return true;
  // X11's repeat is a release and a press at one server time; a key
  // pressed again by hand comes later.
  return released_key_ != 0 && event.nativeScanCode() == released_key_ && event.timestamp() == released_at_;
}

bool KeyRouteFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    repeats_.Repeat(*static_cast<QKeyEvent*>(event));
  } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (Route(*key, repeats_.Repeat(*key)) == KeyRoute::kDropped) {
      // An accepted override keeps the shortcut map from firing; the press
      // that follows is then taken here as well.
      event->accept();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace corvane::app
