// Colours that follow the palette a widget is drawn on. The chrome can go
// dark after a panel is built, and a colour taken once would stay dark grey
// on navy; these take it again from the widget's parent (the widget itself
// while it has none) at every palette or parent change.
//
//   KeepTinted(label, [](const QWidget* on) { return SecondaryTextColor(on->palette(), false); });
//   FollowPalette(icon, [](QWidget* w, const QWidget* on) { Redraw(w, on->palette()); });
//
// The follower is a child of the widget and goes with it. Main thread only.
#ifndef CORVANE_WINDOW_PALETTE_FOLLOW_H_
#define CORVANE_WINDOW_PALETTE_FOLLOW_H_

#include <QColor>
#include <functional>

class QWidget;

namespace corvane::window {

// Runs paint(widget, on) now and after every change.
void FollowPalette(QWidget* widget, std::function<void(QWidget* widget, const QWidget* on)> paint);

// Sets the widget's WindowText and ButtonText to colour(on), now and after
// every change.
void KeepTinted(QWidget* widget, std::function<QColor(const QWidget* on)> colour);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_PALETTE_FOLLOW_H_
