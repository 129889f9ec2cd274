// TerminalSurfaceView: the widget of one terminal pane. It owns a Surface
// (pty, child, screen) started from a TerminalLaunch, draws the screen's
// cells itself with QPainter, and hands keys, input method text, mouse and
// wheel to the core through ViewInput.
//
//   TerminalSurfaceView view(&app, TerminalLaunch{"/usr/bin/orvik", {"attach", id}, {}, home});
//   view.on_title = [&](const std::string& t) { tab.SetTitle(t); };
//   view.on_exit = [&](int code) { ... };
//
// Drawing follows the display's damage: output marks rows, a frame timer
// (armed by new output, frames at least the screen's refresh interval
// apart, so that output after a quiet spell shows at once) draws the rows
// that changed into a backing image, a scroll of the whole view as one
// move of its pixels, and only the changed part of the widget is
// repainted. Frames merge under heavy output; bytes are all fed to the
// screen as they come. Runs of ASCII text are drawn from glyphs looked up
// once per font.
//
// The grid is the widget's size less the padding over the cell size of
// the configured font (DejaVu Sans Mono when none is set); the pty follows
// every resize. Without a configuration the view shows nothing and starts
// no child. Main thread only.
#ifndef CORVANE_VITREL_TERMINAL_SURFACE_VIEW_H_
#define CORVANE_VITREL_TERMINAL_SURFACE_VIEW_H_

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/Vitrel/Core/display.h"
#include "app/Vitrel/Core/launch.h"
#include "app/Vitrel/Core/surface.h"
#include "app/Vitrel/Core/terminal_config.h"
#include "app/Vitrel/Core/terminal_input.h"
#include "app/Vitrel/Sources/ascii_glyphs.h"
#include "app/Vitrel/Sources/qt_event_loop.h"
#include "app/Vitrel/Sources/view_input.h"

namespace corvane::vitrel {

class TerminalApp;

struct GridSize {
  uint16_t columns = 0;
  uint16_t rows = 0;
  bool operator==(const GridSize&) const = default;
};

class TerminalSurfaceView : public QWidget {
  Q_OBJECT

 public:
  // app must outlive the view; its configuration is read once, here.
  TerminalSurfaceView(TerminalApp* app, const TerminalLaunch& launch, QWidget* parent = nullptr);
  ~TerminalSurfaceView() override;

  // Hangs up the child and stops drawing new output; the last screen
  // stays. Safe to call more than once.
  void Close();

  // Columns and rows of the terminal; none without a surface.
  std::optional<GridSize> Grid() const;
  // The last title the program set.
  const std::string& Title() const { return title_; }
  // The size of one cell, in device-independent pixels.
  QSize CellSize() const { return cell_; }
  // The surface, none when it could not be started or after Close.
  Surface* surface() { return surface_.get(); }

  // Applies a focus value: the cursor blinks only while focused, and the
  // program hears of the change when it asked for focus events.
  void SetFocused(bool focused);

  std::function<void(const std::string& title)> on_title;
  std::function<void(int code)> on_exit;
  // A key came after the exit: the pane may close.
  std::function<void()> on_close_request;
  std::function<void()> on_bell;
  // After each paint of the widget; for measuring what reaches the screen.
  std::function<void()> on_painted;
  // Whether a key combination is an enabled application shortcut, which
  // then leaves the terminal; empty: every key stays.
  ViewInput::AppShortcut app_shortcut;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void Start(const TerminalLaunch& launch);
  void OnOutput();
  bool Perform(const BindingAction& action);
  // The grid for the widget's size, and telling pty and screen of it.
  void UpdateSize();
  // Arms the frame timer unless a frame is due already.
  void ScheduleFrame();
  // Draws what changed into the backing image and asks Qt to repaint it.
  void DrawFrame();
  // cleared: the row's band is in the background colour already.
  void DrawRow(QPainter& p, int r, bool cleared);
  void DrawCursor(QPainter& p, const CursorState& c);
  // Marks a row to be drawn on the next frame although the display sees
  // no change (the cursor's blink, the preedit).
  void Touch(int r);
  void UpdateBlink();

  MousePosition PositionAt(QPointF at) const;
  QColor Resolve(const vt::Color& c, bool foreground) const;
  QRect CellRect(int r, int c, int width = 1) const;

  TerminalApp* app_;
  TerminalConfig config_;
  bool has_config_ = false;
  QtEventLoop loop_;
  std::unique_ptr<Surface> surface_;
  // What is drawn of the screen. Built over the surface's terminal here
  // until the surface keeps one of its own; updated once after output.
  Display* display_ = nullptr;  // the surface's
  std::unique_ptr<TerminalInput> input_;
  std::unique_ptr<ViewInput> view_input_;

  vt::ViewFacts facts_;
  std::string title_;
  bool focused_ = false;
  bool closed_ = false;

  QFont font_, bold_, italic_, bold_italic_;
  // Of the four fonts, in the same order.
  AsciiGlyphs glyphs_[4];
  // The text of the run being drawn, kept to spare an allocation per run.
  std::string run_text_;
  QSize cell_{8, 16};
  int ascent_ = 12;
  QImage backing_;
  std::set<int> touched_;
  QTimer frame_;
  // Since the last frame began: the next one waits for the rest of the
  // refresh interval.
  QElapsedTimer last_frame_;
  QTimer blink_;
  bool blink_on_ = true;
  bool full_ = true;

  // Click counting for word and line selection.
  QElapsedTimer last_click_;
  QPoint last_click_at_;
  int clicks_ = 0;
  bool selecting_ = false;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_TERMINAL_SURFACE_VIEW_H_
