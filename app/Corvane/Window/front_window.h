// The application's own windows as their commands bring them up: the
// settings, About and usage windows.
//
//   CentreOnScreen(window);  // once, before the first show
//   ShowInFront(window);     // each time its command runs
//
// Main thread only.
#ifndef CORVANE_WINDOW_FRONT_WINDOW_H_
#define CORVANE_WINDOW_FRONT_WINDOW_H_

class QWidget;

namespace corvane::window {

// Places a top-level window of its present size in the middle of the
// primary screen's free area.
void CentreOnScreen(QWidget* window);

// Shows the window, restored if it was minimised (keeping a maximised
// state), brought to the current desktop from another one, raised and
// made key.
void ShowInFront(QWidget* window);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_FRONT_WINDOW_H_
