// The band at the top of the main window. On Linux the window manager
// draws the title bar and has no desktop-wide choice for a double-click
// that an application could read, so the window's own band (the toolbar)
// and an 8-pixel strip under it act as a title bar does by default: a
// double-click on empty space, 8 pixels or more away from any visible
// control, toggles maximised; the strip also moves the window when dragged.
//
//   toolbar->installEventFilter(new TitleBand(toolbar));
//   column->addWidget(new TitlebarGap);  // directly under the toolbar
//
// Main thread, inside event handling.
#ifndef CORVANE_WINDOW_TITLE_BAND_H_
#define CORVANE_WINDOW_TITLE_BAND_H_

#include <QObject>
#include <QPoint>
#include <QWidget>
#include <vector>

namespace corvane::window {

// How close to a control a double-click still belongs to it.
inline constexpr int kControlMargin = 8;

// The controls (buttons, fields, sliders, boxes) in view: view itself when
// it is one, else those of its visible children in order.
std::vector<QWidget*> Controls(QWidget& view);

// Whether at (view coordinates) lies within kControlMargin of a visible
// control of the front-most visible child under it, or of view itself
// when view is a control.
bool NearControl(QWidget& view, QPoint at);

// Maximises the window, or restores it when maximised.
void ToggleMaximized(QWidget& window);

// Installed on the toolbar: a left double-click that reaches the toolbar
// away from its controls toggles maximised and goes no further. Single
// clicks and double-clicks on controls pass unchanged.
class TitleBand : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The strip under the toolbar: a press moves the window through the
// window manager, a double-click toggles maximised.
class TitlebarGap : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 8;
  explicit TitlebarGap(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_TITLE_BAND_H_
