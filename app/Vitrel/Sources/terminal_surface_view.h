// TerminalSurfaceView: the widget of one terminal pane. It owns a Surface
// (pty, child, screen) started from a TerminalLaunch, draws the screen's
// cells itself with QPainter, and hands keys, input method text, mouse and
// wheel to the core through ViewInput. Drops and pasted images go to the
// application's handlers; the edit commands and the keymap's actions run
// here, the tab and split actions in the application.
//
//   TerminalSurfaceView view(&app, TerminalLaunch{"/usr/bin/orvik", {"attach", id}, {}, home});
//   view.on_title = [&](const std::string& t) { tab.SetTitle(t); };
//   view.on_exit = [&](int code) { ... };
//
// Drawing follows the display's damage: output marks rows, a frame timer
// (armed by new output, frames at least the screen's refresh interval
// apart) draws the rows that changed into a backing image, a scroll of
// the whole view as one move of its pixels, and only the changed part of
// the widget is repainted, at once. Output after a quiet spell (an echo
// most often) is drawn in the turn that read it, waiting for no timer.
// While the user types into another view, frames are 50 ms apart at
// least, so that the echoes there wait less. Frames merge under heavy output; bytes are all fed to the screen as
// they come. Runs of ASCII text are drawn from glyphs looked up
// once per font.
//
// The grid is the widget's size less the padding over the cell size of
// the configured font (DejaVu Sans Mono when none is set); the pty follows
// the widget's size once the turn of the event loop that resized it is
// done, so the sizes a layout passes through on its way never reach the
// program (nor the session behind it, whose text they would cut). Without
// a configuration the view shows nothing and starts no child. Main
// thread only.
#ifndef CORVANE_VITREL_TERMINAL_SURFACE_VIEW_H_
#define CORVANE_VITREL_TERMINAL_SURFACE_VIEW_H_

#include <QByteArray>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Vitrel/Core/display.h"
#include "app/Vitrel/Core/launch.h"
#include "app/Vitrel/Core/surface.h"
#include "app/Vitrel/Core/terminal_config.h"
#include "app/Vitrel/Core/terminal_input.h"
#include "app/Vitrel/Sources/ascii_glyphs.h"
#include "app/Vitrel/Sources/clipboard_bridge.h"
#include "app/Vitrel/Sources/clipboard_prompter.h"
#include "app/Vitrel/Sources/drop_content.h"
#include "app/Vitrel/Sources/image_paste.h"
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
  // app must outlive the view. Its configuration is read here and again
  // after each reload (colours, keys, padding, font). size: the view's
  // size from the start, so that the program starts on the grid it will
  // be shown with (none: Qt's default size).
  TerminalSurfaceView(TerminalApp* app, const TerminalLaunch& launch, QWidget* parent = nullptr,
                      QSize size = QSize());
  ~TerminalSurfaceView() override;

  // Ends a search, hangs up the child and stops drawing new output; the
  // last screen stays. Safe to call more than once.
  void Close();

  // Columns and rows of the terminal; none without a surface.
  std::optional<GridSize> Grid() const;
  // The last title the program set.
  const std::string& Title() const { return title_; }
  // The size of one cell, in device-independent pixels.
  QSize CellSize() const { return cell_; }
  // The surface, none when it could not be started or after Close.
  Surface* surface() { return surface_.get(); }
  // Find-in-terminal: the surface's search control, none without a
  // surface or after Close. The view redraws the matches on each change
  // of its state, then tells on_search_change.
  SearchControl* search() { return surface_ && !closed_ ? &surface_->SearchControl() : nullptr; }

  // Applies a focus value: the cursor blinks only while focused, and the
  // program hears of the change when it asked for focus events. Only a
  // change is applied; the view's own keyboard focus (its window active
  // and the view its focus widget) comes here as well.
  void SetFocused(bool focused);
  bool Focused() const { return focused_; }

  // Whether the terminal is on screen: the view and its ancestors shown,
  // the window exposed and not minimised (X11 tells nothing of windows
  // covering it); none before the first look. Nothing is drawn while it
  // is not, and the damage meanwhile is drawn when it is again.
  std::optional<bool> Visible() const { return visible_; }

  // Edit commands, for the application's menu and the terminal's own key
  // bindings; each runs as the user's action and does nothing to a closed
  // terminal. Paste hands a clipboard that holds an image and no text to
  // image_paste_handler when one is set: once however long the key is
  // held, and never twice within a quarter of a second.
  void Copy();
  void Paste();
  void SelectAll();
  // Pastes text as the user's own paste: through the same checks as the
  // clipboard's text, bracketed when the program asks.
  void PasteDropped(const std::string& text);

 public Q_SLOTS:
  // The application's Edit menu reaches the focused widget's edit
  // commands by these names, as it reaches Qt's text widgets'.
  void copy() { Copy(); }
  void paste() { Paste(); }
  void selectAll() { SelectAll(); }

 public:

  // Receives what is dropped on the view (DropContent::Items); the view
  // takes drops only while it is set and never types them itself.
  std::function<void(std::vector<DropItem> items)> drop_handler;
  // Receives a pasted image as PNG bytes.
  std::function<void(const QByteArray& png)> image_paste_handler;

  // Title and exit reports come on a later turn of the event loop, and
  // none after Close.
  std::function<void(const std::string& title)> on_title;
  std::function<void(int code)> on_exit;
  // A key came after the exit: the pane may close.
  std::function<void()> on_close_request;
  std::function<void()> on_bell;
  std::function<void(const SearchState& state)> on_search_change;
  // After each paint of the widget; for measuring what reaches the screen.
  std::function<void()> on_painted;
  // Whether a key combination is an enabled application shortcut, which
  // then leaves the terminal; empty: every key stays.
  ViewInput::AppShortcut app_shortcut;

  // Names the pane in the clipboard prompts of its programs.
  std::string pane_label;
  // Where this pane's clipboard prompts are asked (the message box when
  // never set); prompter must outlive the view.
  void SetClipboardPrompter(ClipboardPrompter* prompter);
  // The pane's clipboard requests; none for a view that never started
  // its terminal.
  ClipboardBridge* clipboard_bridge() { return clipboard_.get(); }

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
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Start(const TerminalLaunch& launch);
  // The clipboard requests of the surface about to start go to the bridge.
  void StartClipboard(SurfaceCallbacks& callbacks);
  // The pane has the keyboard in the active window and can be seen.
  bool Frontmost() const;
  bool CopySelection();
  // Takes the application's reloaded configuration.
  void ApplyConfig();
  void OnOutput();
  // A binding action of the keymap or an edit command; what is not the
  // view's own goes to the search, then to the application.
  bool Perform(const BindingAction& action);
  // The clipboard's text, through the surface's read request.
  void PasteText();
  // The font and cell of the configuration.
  void SetFont();
  // The backing image for the widget's size, and the grid told on a later
  // turn (UpdateGrid).
  void UpdateSize();
  // The grid for the widget's size, told to pty and screen.
  void UpdateGrid();
  // Arms the frame timer unless a frame is due already.
  void ScheduleFrame();
  // Milliseconds until the next frame may be drawn.
  int FrameWait() const;
  // Draws what changed into the backing image and repaints that part of
  // the widget.
  void DrawFrame();
  // cleared: the row's band is in the background colour already.
  void DrawRow(QPainter& p, int r, bool cleared);
  void DrawCursor(QPainter& p, const CursorState& c);
  // Marks a row to be drawn on the next frame although the display sees
  // no change (the cursor's blink, the preedit).
  void Touch(int r);
  void UpdateBlink();
  // Follows the window the view is in, for its exposure and minimising.
  void WatchWindow();
  void UpdateVisibility();

  MousePosition PositionAt(QPointF at) const;
  QColor Resolve(const vt::Color& c, bool foreground) const;
  QRect CellRect(int r, int c, int width = 1) const;

  TerminalApp* app_;
  TerminalConfig config_;
  bool has_config_ = false;
  QtEventLoop loop_;
  // Outlives the surface, whose requests it answers.
  std::unique_ptr<ClipboardBridge> clipboard_;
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
  std::optional<bool> visible_;
  QPointer<QWindow> watched_window_;
  ImagePaste::DuplicateGuard image_paste_guard_;
  // The key event being handled is an automatic repeat.
  bool key_repeat_ = false;
  // A key press or input method text is being handled: bytes it sends
  // bring the viewport back to the bottom.
  bool typing_ = false;
  // Where the input method's caret is in its composition, in UTF-16 units.
  int preedit_caret_ = 0;
  // The cursor cell the input method last heard of (column, row).
  QPoint told_cursor_;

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
  // UpdateGrid is queued.
  bool grid_pending_ = false;

  // Click counting for word and line selection.
  QElapsedTimer last_click_;
  QPoint last_click_at_;
  int clicks_ = 0;
  bool selecting_ = false;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_TERMINAL_SURFACE_VIEW_H_
