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

// Places a top-level window of its present size so that its frame is in
// the middle of the primary screen's free area. Before the window manager
// has framed it, the client is centred, and the window is centred again
// with its frame once the frame is known (unless it was moved by then).
void CentreOnScreen(QWidget* window);

// Shows the window, restored if it was minimised (keeping a maximised
// state), brought to the current desktop from another one, raised and
// made key.
void ShowInFront(QWidget* window);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_FRONT_WINDOW_H_
