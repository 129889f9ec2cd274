// The application's key route: one event filter on the QApplication that
// drops the automatic repeats of four commands' chords, so that holding
// Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+Shift+Down or Ctrl+Shift+Up moves by
// exactly one tab or workspace however long it is held. The first press
// still reaches the menu; repeats of every other key, and every key
// release, pass unchanged.
//
//   QApplication app(argc, argv);
//   KeyRouteFilter route;
//   app.installEventFilter(&route);
//
// A dropped repeat is seen by nothing: neither the menu's shortcuts (its
// ShortcutOverride is taken) nor the focused widget (its KeyPress is
// taken). Qt on X11 flags a repeat only when the press that follows the
// repeat's release is already in its queue; the filter also knows an
// unflagged one, whose press carries its release's timestamp. Main thread
// only, like all event dispatch.
#ifndef CORVANE_APP_KEY_ROUTE_H_
#define CORVANE_APP_KEY_ROUTE_H_

#include <QObject>
#include <array>

#include "app/Corvane/Shortcuts/shortcut_table.h"

class QKeyEvent;

namespace corvane::app {

// What becomes of a key event.
enum class KeyRoute { kGoesOn, kDropped };

// The commands whose held chord acts once: next and previous tab, next and
// previous workspace, in this order.
const std::array<shortcuts::ShortcutId, 4>& RepeatDropped();

// kDropped for an automatic repeat of a key press, or of the shortcut
// override that precedes it, whose key and modifiers are the Linux chord
// of one of RepeatDropped. Only Shift, Ctrl, Alt and Meta are compared
// (the keypad flag is ignored), and Shift+Tab's Backtab counts as Tab.
// repeat: the event is a repeat whatever its isAutoRepeat says.
// Everything else goes on.
KeyRoute Route(const QKeyEvent& event, bool repeat = false);

// Tells the automatic repeats of a held key as X11 sends them: a release
// and a press of the same key at the same server time. Fed every key
// event in order (releases included).
class KeyRepeats {
 public:
  // Whether a press or shortcut override is a repeat, flagged or not.
  // A release is remembered and answers false.
  bool Repeat(const QKeyEvent& event);

 private:
  quint32 released_key_ = 0;  // native scan code, 0 for none
  quint64 released_at_ = 0;
};

// Route applied to every event of the application; install it on the
// QApplication.
class KeyRouteFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  KeyRepeats repeats_;
};

}  // namespace corvane::app

#endif  // CORVANE_APP_KEY_ROUTE_H_
