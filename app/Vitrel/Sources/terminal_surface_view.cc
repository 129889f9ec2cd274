/*
 * Hosts one terminal program in a Qt widget: it starts a Surface, feeds it keys, mouse, input
 * method text and clipboard data, and paints what its display holds. Output and input mark damage
 * or touch rows; DrawFrame draws those rows into backing_, and paintEvent copies backing_ to the
 * screen. A single-shot timer spaces the frames, and hiding the view stops it while the damage
 * waits in the display. Size changes reach the program through one queued UpdateGrid. A view
 * without a configuration, or whose surface failed to start, has no surface_, display_ or input_,
 * so handlers test for these as well as for closed_.
 */
#include "app/Vitrel/Sources/terminal_surface_view.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleHints>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Core/selection.h"
#include "app/Vitrel/Sources/paint_wait.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_log.h"

namespace corvane::vitrel {
namespace {

constexpr const char* kFallbackFont = "DejaVu Sans Mono";
// Half of a blink: the cursor is shown for 600 ms and hidden for 600 ms, a cycle of 1200 ms.
constexpr int kBlinkMs = 600;
// Frames of a view while the user types into another one: its output
// takes the X server and this thread from the echoes a third as often.
constexpr int kFrameMsBesideKeys = 50;
// Search matches, when the configuration has no colours for them.
const QColor kMatch(0xd7, 0xaf, 0x5f);
const QColor kSelectedMatch(0xff, 0x87, 0x00);

// Averages channel by channel with integer division, so 215 and 0 give 107. DrawRow uses it for
// faint text, halfway between text and background. Alpha is not carried over.
QColor Mix(const QColor& a, const QColor& b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

// Half open: a span from 2 to 5 holds columns 2, 3 and 4, and one with equal ends holds none.
bool In(const Span& s, int c) { return c >= s.from && c < s.to; }

// The viewport's move for a scroll binding, in rows (negative: back into
// history); history ends clamp it.
std::optional<int64_t> ScrollOf(std::string_view action, int rows) {
  // Half the range rather than the whole, so that a current offset can be added to it, or it can
  // be negated, without overflowing int64_t.
  constexpr int64_t kAll = INT64_MAX / 2;
  if (action == "scroll_page_up") return -rows;
  if (action == "scroll_page_down") return rows;
  if (action == "scroll_to_top") return -kAll;
  if (action == "scroll_to_bottom") return kAll;
  return std::nullopt;
}

// What one cell is drawn with, after attributes and highlights.
struct Look {
  // DrawRow joins neighbouring cells into one run only while their looks compare equal, so
  // whatever changes how a cell is drawn has to be a field here.
  QColor fg, bg, line;
  uint16_t attrs = 0;
  bool operator==(const Look&) const = default;
};

}  // namespace

// The order matters: the size is set before Start, which works out the first grid from it, and
// SetFont runs before Start, which divides by the cell size. Without a configuration the
// constructor stops short of Start and leaves an empty widget.
TerminalSurfaceView::TerminalSurfaceView(TerminalApp* app, const TerminalLaunch& launch, QWidget* parent,
                                         QSize size)
    : QWidget(parent), app_(app) {
  if (size.isValid()) resize(size);
  // Not Qt's click focus: a click into a view without the focus only
  // focuses it, which the view can tell only when it takes the focus
  // itself (mousePressEvent).
  setFocusPolicy(Qt::TabFocus);
  // Without this attribute Qt sends the widget no input method events, and composed text could not
  // be typed.
  setAttribute(Qt::WA_InputMethodEnabled);
  // Promises Qt that paintEvent covers the whole region it is asked for, so Qt does not erase the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves are then reported with no button held too; mouseMoveEvent passes them on to view_input_.
  setMouseTracking(true);
  // Taken only while a drop handler is set.
  setAcceptDrops(true);
  // One start gives one frame, so an active timer means that a frame is already due. ScheduleFrame
  // and OnOutput rely on that.
  frame_.setSingleShot(true);
  // Waits are a few milliseconds long, and Qt's default coarse timer may be off by a share of the
  // interval.
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, [this] { DrawFrame(); });
  blink_.setInterval(kBlinkMs);
  connect(&blink_, &QTimer::timeout, this, [this] {
    // A blink redraws the cursor's row alone; the rest of the backing image stays as it is.
    blink_on_ = !blink_on_;
    if (display_) Touch(display_->Cursor().row);
  });

  if (app_ != nullptr && app_->config()) {
    config_ = *app_->config();
    has_config_ = true;
  }
  // Also run without a configuration, on the values config_ starts with, so that cell_ is at least
  // 1 by 1 before code divides by it.
  SetFont();

  if (!has_config_) {
    qCCritical(TerminalLog, "no terminal configuration; pane for %s not started", launch.executable.c_str());
    return;
  }
  connect(app_, &TerminalApp::configChanged, this, &TerminalSurfaceView::ApplyConfig);
  Start(launch);
}

// Derives the cell size, the baseline and the four faces from the configured font. The cell is
// rounded up to whole pixels: an M advancing 8.4 gives a cell 9 wide, and the letter spacing of
// 0.6 makes up the difference. The metrics are taken before the spacing is set, so they hold the
// font's own advance.
void TerminalSurfaceView::SetFont() {
  QString family = config_.font_family.empty() ? QString(kFallbackFont) : QString::fromStdString(config_.font_family);
  font_ = QFont(family);
  font_.setStyleHint(QFont::Monospace);
  font_.setFixedPitch(true);
  font_.setKerning(false);
  font_.setPointSizeF(config_.font_size);
  QFontMetricsF m(font_);
  cell_ = QSize(std::max(1, static_cast<int>(std::ceil(m.horizontalAdvance(QLatin1Char('M'))))),
                std::max(1, static_cast<int>(std::ceil(m.height()))));
  ascent_ = static_cast<int>(std::ceil(m.ascent()));
  // Runs of text are drawn as one string: spacing fills each glyph's
  // advance up to the whole cell, so the run stays on the grid.
  font_.setLetterSpacing(QFont::AbsoluteSpacing, cell_.width() - m.horizontalAdvance(QLatin1Char('M')));
  // The faces are copied after the spacing is set and so inherit it. The spacing and the cell come
  // from the regular face alone.
  bold_ = font_;
  bold_.setBold(true);
  italic_ = font_;
  italic_.setItalic(true);
  bold_italic_ = bold_;
  bold_italic_.setItalic(true);
  // The index is 1 for bold plus 2 for italic, so bold italic is 3. DrawRow computes its face
  // number the same way, and the two must agree.
  const QFont* fonts[4] = {&font_, &bold_, &italic_, &bold_italic_};
  for (int i = 0; i < 4; ++i) glyphs_[i] = AsciiGlyphs(*fonts[i], cell_.width());
}

// Takes over a changed configuration in a running view. The fonts are compared before config_ is
// overwritten, since afterwards there would be no old value left to compare. Without a
// configuration the view keeps the one it has.
void TerminalSurfaceView::ApplyConfig() {
  if (!app_->config()) return;
  // The confirm setting reaches the running program's clipboard requests.
  if (surface_) surface_->SetClipboardAccess(app_->config()->clipboard_read, app_->config()->clipboard_write);
  // Open panes take a new font as new ones do: the grid then follows the
  // new cell, told to the program once like any resize.
  bool new_font = app_->config()->font_family != config_.font_family || app_->config()->font_size != config_.font_size;
  config_ = *app_->config();
  if (new_font) SetFont();
  // Colours and padding may have changed under rows that carry no damage, so the next frame
  // redraws the whole view.
  full_ = true;
  if (surface_ && !closed_) {
    // Programs that ask for the colours hear the new theme's.
    vt::ViewFacts facts = facts_;
    facts.foreground = config_.colors.foreground;
    facts.background = config_.colors.background;
    facts.cursor = config_.colors.cursor.value_or(config_.colors.foreground);
    facts.palette = config_.colors.palette;
    // facts_ holds what the surface was last told, and the surface hears of the facts again only
    // when they differ. The cell size is carried over unchanged here; UpdateGrid brings it up to
    // date.
    if (!(facts == facts_)) {
      facts_ = facts;
      surface_->SetViewFacts(facts_);
    }
  }
  // Needed even when the widget keeps its size: new padding or a new cell size changes how many
  // columns and rows fit.
  UpdateSize();
}

// Close returns at once when it has already run, so a view closed earlier is destroyed without
// closing its surface twice.
TerminalSurfaceView::~TerminalSurfaceView() { Close(); }

// Builds the options and callbacks, starts the surface, and then makes the input objects that
// write to it. When the surface cannot be started the failure is logged and the pointers stay
// unset, which the event handlers take as nothing to do.
void TerminalSurfaceView::Start(const TerminalLaunch& launch) {
  SurfaceLaunch run(launch);
  SurfaceOptions opts;
  opts.argv = std::move(run.argv);
  opts.working_directory = run.working_directory;
  opts.environment = run.environment;
  opts.raw_input = launch.raw_input;
  const Padding& pad = config_.padding;
  // Whole cells that fit between the paddings, at least one. A width of 800 with 4 of padding on
  // both sides and cells 9 wide gives 792 / 9 = 88 columns. UpdateGrid uses the same formula, so
  // an unchanged size leads to no resize.
  opts.cols = static_cast<uint16_t>(std::clamp<int>((width() - int(pad.left + pad.right)) / cell_.width(), 1, 0xffff));
  opts.rows = static_cast<uint16_t>(std::clamp<int>((height() - int(pad.top + pad.bottom)) / cell_.height(), 1, 0xffff));
  opts.view.foreground = config_.colors.foreground;
  opts.view.background = config_.colors.background;
  opts.view.cursor = config_.colors.cursor.value_or(config_.colors.foreground);
  opts.view.palette = config_.colors.palette;
  qreal dpr = devicePixelRatioF();
  // Programs are told the cell size in device pixels while the grid is computed in logical ones: a
  // cell 9 wide at a scale of 2 is reported as 18.
  opts.view.cell_width = static_cast<uint16_t>(std::lround(cell_.width() * dpr));
  opts.view.cell_height = static_cast<uint16_t>(std::lround(cell_.height() * dpr));
  facts_ = opts.view;
  opts.clipboard_read = config_.clipboard_read;
  opts.clipboard_write = config_.clipboard_write;

  SurfaceCallbacks cb;
  cb.on_output = [this] { OnOutput(); };
  // Reported later, never inside the surface's own call, and dropped once
  // the view is closed.
  cb.on_title = [this](std::string_view title) {
    // The title is copied into the closure because the string_view may no longer be valid on the
    // later turn.
    TerminalApp::Later(this, [this, title = std::string(title)] {
      if (closed_) return;
      title_ = title;
      if (on_title) on_title(title_);
    });
  };
  cb.on_bell = [this] {
    if (on_bell) on_bell();
  };
  cb.on_exit = [this](int code) {
    TerminalApp::Later(this, [this, code] {
      if (!closed_ && on_exit) on_exit(code);
    });
  };
  cb.on_close = [this] {
    if (on_close_request) on_close_request();
  };
  // Made before the surface starts, since the clipboard callbacks use clipboard_ without testing
  // it.
  StartClipboard(cb);
  auto surface = Surface::Start(loop_, std::move(opts), std::move(cb));
  if (!surface.ok()) {
    qCCritical(TerminalLog, "terminal surface failed for %s: %s", launch.executable.c_str(),
               surface.error().message().c_str());
    return;
  }
  surface_ = std::move(*surface);
  // A borrowed pointer into surface_. Close shuts the surface down but does not release it, so
  // display_ can still be read in a closed view.
  display_ = &surface_->Display();
  surface_->SearchControl().on_change = [this](const SearchState& state) {
    if (closed_) return;
    ScheduleFrame();
    if (on_search_change) on_search_change(state);
  };
  input_ = std::make_unique<TerminalInput>(
      surface_->Terminal(),
      [this](std::string_view bytes) {
        // What the user types, and its echo, happen at the bottom.
        if (typing_ && display_->Offset() != 0) {
          display_->ScrollToBottom();
          ScheduleFrame();
        }
        surface_->Send(bytes);
      },
      [this] { clipboard_->gate().UserInput(); });
  input_->SetCellHeight(cell_.height() * dpr);
  // Built on *input_ and therefore made after it. Key bindings come back through Perform, whose
  // result says whether the action was carried out.
  view_input_ = std::make_unique<ViewInput>(*input_, [this](const BindingAction& a) { return Perform(a); });
  UpdateVisibility();
}

// Ends the program's surface and detaches from the window; later calls return at once. closed_ is
// set before anything is shut down, so that callbacks arriving during the shutdown find the view
// closed and do nothing.
void TerminalSurfaceView::Close() {
  if (closed_) return;
  closed_ = true;
  frame_.stop();
  blink_.stop();
  if (watched_window_) {
    watched_window_->removeEventFilter(this);
    disconnect(watched_window_, nullptr, this, nullptr);
    watched_window_ = nullptr;
  }
  if (!surface_) return;
  surface_->SearchControl().Close();
  surface_->Close();
}

// Empty for a view that never started or is closed, so a caller cannot take a stale grid for a
// live one.
std::optional<GridSize> TerminalSurfaceView::Grid() const {
  if (!surface_ || closed_) return std::nullopt;
  return GridSize{static_cast<uint16_t>(display_->Cols()), static_cast<uint16_t>(display_->Rows())};
}

// The surface has brought its display up to date before it tells.
void TerminalSurfaceView::OnOutput() {
  // Output after a quiet spell, an echo most often, is drawn in this turn.
  if (visible_ != false && !frame_.isActive() && FrameWait() == 0) {
    // With a 16 ms interval, output 40 ms after the last frame is drawn here, while output 5 ms
    // after it waits for the timer's remaining 11 ms. A burst thus costs one frame per interval.
    DrawFrame();
  } else {
    ScheduleFrame();
  }
  // The input method's candidate window follows the cursor.
  CursorState c = display_->Cursor();
  QPoint at(c.col, c.row);
  // Told only when the cursor has moved, since output often leaves it in place, and only by the
  // view that has the keyboard.
  if (focused_ && at != told_cursor_) {
    told_cursor_ = at;
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
  }
}

// Runs a binding or a menu command and returns whether it was done. Clipboard, selection and
// scrolling are handled here, layout actions go to the application, and the rest goes to the
// surface. Copying with nothing selected returns false without the warning below.
bool TerminalSurfaceView::Perform(const BindingAction& action) {
  if (!display_ || closed_) return false;
  Lines lines(surface_->Terminal());
  if (action.name == "copy_to_clipboard") return CopySelection();
  if (action.name == "paste_from_selection") {
    surface_->RequestPaste(ClipboardLocation::kSelection);
    return true;
  }
  if (action.name == "paste_from_clipboard") {
    // An image on the clipboard goes to the application first.
    Paste();
    return true;
  }
  if (action.name == "select_all") {
    display_->selection().SelectAll(lines);
    ScheduleFrame();
    return true;
  }
  if (std::optional<int64_t> rows = ScrollOf(action.name, display_->Rows())) {
    // Negative rows go back into history: in a view of 24 rows, a page up scrolls by -24.
    display_->ScrollBy(*rows);
    ScheduleFrame();
    return true;
  }
  bool done;
  if (ToLayoutAction(action)) {
    done = app_ != nullptr && app_->PerformLayoutAction(this, action);
  } else {
    done = surface_->PerformAction(action.ToString());
    if (done) ScheduleFrame();
  }
  // By name: a search's needle is what the user typed.
  if (!done) qCWarning(TerminalLog, "binding action failed: %s", action.name.c_str());
  return done;
}

void TerminalSurfaceView::Copy() {
  if (!input_ || closed_) return;
  // The scope lasts until the function returns and so spans Perform. pane.user_action in
  // StartClipboard asks the same input_ whether a user action is under way.
  TerminalInput::UserActionScope user(*input_);
  Perform(BindingAction{"copy_to_clipboard", {}});
}

void TerminalSurfaceView::SelectAll() {
  if (!input_ || closed_) return;
  TerminalInput::UserActionScope user(*input_);
  Perform(BindingAction{"select_all", {}});
}

// Pastes an image through the handler when there is one to paste, and text otherwise. Without a
// handler the formats are not examined. An image that cannot be read falls back to text, but one
// turned away as a repeat pastes nothing at all.
void TerminalSurfaceView::Paste() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (image_paste_handler && mime != nullptr &&
      ImagePaste::Decide(mime->formats()) == ImagePaste::Decision::kImage) {
    // A held-down paste key pastes an image once, and a second paste
    // close behind the first is taken for the same one.
    if (key_repeat_ || !image_paste_guard_.Admit(std::chrono::steady_clock::now())) return;
    if (std::optional<QByteArray> image = ImagePaste::ImageData(*mime)) {
      // Converted on a later turn, so that the command returns at once;
      // PNG, the usual case, is not converted at all.
      TerminalApp::Later(this, [this, bytes = std::move(*image)] {
        // The closure owns the image bytes: by this turn the clipboard may hold something else.
        std::optional<QByteArray> png = ImagePaste::Png(bytes);
        if (!png) {
          qCInfo(TerminalLog, "clipboard image could not be converted to PNG");
          return;
        }
        // Tested again because the handler may have been removed between the paste and this turn.
        if (image_paste_handler) image_paste_handler(*png);
      });
      return;
    }
    qCInfo(TerminalLog, "clipboard image could not be read; pasting natively");
  }
  PasteText();
}

void TerminalSurfaceView::PasteText() {
  // Called straight from PasteDropped as well as from Paste, so the tests for a started and open
  // view have to be here.
  if (!input_ || closed_) return;
  TerminalInput::UserActionScope user(*input_);
  surface_->RequestPaste(ClipboardLocation::kStandard);
}

void TerminalSurfaceView::PasteDropped(const std::string& text) {
  if (!clipboard_) return;
  // The text is offered only while PasteText runs. It is withdrawn even when PasteText returns
  // early, so that a later paste does not find the dropped text.
  clipboard_->SetDroppedText(text);
  PasteText();
  clipboard_->SetDroppedText(std::nullopt);
}

// Creates the clipboard bridge and routes the surface's three clipboard callbacks to it. The
// pane's functions look at the view when they are called, not now; that is why they test surface_
// and input_, neither of which exists yet.
void TerminalSurfaceView::StartClipboard(SurfaceCallbacks& cb) {
  ClipboardBridge::Pane pane;
  pane.widget = this;
  pane.open = [this] { return surface_ != nullptr && !closed_; };
  pane.frontmost = [this] { return Frontmost(); };
  pane.user_action = [this] { return input_ != nullptr && input_->UserAction(); };
  pane.label = [this] { return pane_label; };
  clipboard_ = std::make_unique<ClipboardBridge>(std::move(pane));
  cb.on_clipboard_read = [this](ClipboardReadRequest r) { clipboard_->Read(std::move(r)); };
  cb.on_clipboard_confirm = [this](ClipboardConfirmRequest r) { clipboard_->Confirm(std::move(r)); };
  cb.on_clipboard_write = [this](ClipboardWriteRequest r) { clipboard_->Write(std::move(r)); };
  // The confirm setting changes with the application's configuration.
}

void TerminalSurfaceView::SetClipboardPrompter(ClipboardPrompter* prompter) {
  // Has no effect before the bridge exists, which includes a view left without a configuration.
  if (clipboard_) clipboard_->SetPrompter(prompter);
}

// True only when the user can be looking at and typing into this very view: the application and
// window are active, the view is the window's focus widget, and the window is showing.
bool TerminalSurfaceView::Frontmost() const {
  if (!surface_ || closed_ || QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
  const QWidget* w = window();
  if (!w->isActiveWindow() || w->focusWidget() != this) return false;
  // X11 tells no occlusion: shown, exposed and not minimised is visible.
  const QWindow* handle = w->windowHandle();
  return handle != nullptr && handle->isExposed() && !w->isMinimized() && isVisible();
}

// Through the bridge, as the user's own write: it stores what it is given.
bool TerminalSurfaceView::CopySelection() {
  // display_ is used untested: Perform has already turned away a view without one.
  if (closed_ || display_->selection().Empty()) return false;
  bool stored = false;
  // The callback writes to a local variable, so this relies on Write answering before it returns.
  clipboard_->Write(ClipboardWriteRequest(ClipboardLocation::kStandard,
                                          {{"text/plain", display_->selection().Text(Lines(surface_->Terminal()))}},
                                          false, [&stored](bool ok) { stored = ok; }));
  return stored;
}

void TerminalSurfaceView::SetFocused(bool focused) {
  // Qt may report the same state more than once; only a change goes further. A view without a
  // surface does not record its focus.
  if (!surface_ || focused == focused_) return;
  focused_ = focused;
  // A focusing click whose release is still to come is forgotten.
  if (!focused) view_input_->FocusOut();
  if (!closed_) input_->Focus(focused);
  // Stopped first so that UpdateBlink sees an idle timer and, on gaining focus, starts a fresh
  // cycle with the cursor shown. On losing focus the phase no longer matters, because DrawCursor
  // ignores it for the hollow cursor.
  blink_.stop();
  UpdateBlink();
  Touch(display_->Cursor().row);
}

void TerminalSurfaceView::UpdateBlink() {
  // An unfocused, hidden or closed view runs no blink timer, and neither does a cursor that does
  // not blink.
  bool blink = focused_ && visible_ != false && !closed_ && display_ && display_->Cursor().blink;
  if (blink == blink_.isActive()) return;
  // Shown at once when blinking starts or stops.
  blink_on_ = true;
  if (blink) {
    blink_.start();
  } else {
    blink_.stop();
  }
}

// For rows whose text is unchanged but whose look is not, through the cursor, the blink or a
// composition. Row numbers are not checked here; DrawFrame drops those outside the grid.
void TerminalSurfaceView::Touch(int r) {
  touched_.insert(r);
  ScheduleFrame();
}

// Milliseconds until the next frame may be drawn, 0 when it may be drawn now. At 60 Hz the
// interval is 1000 / 60, cut to 16; at 144 Hz it is 6. A screen that reports no rate counts as 60
// Hz.
int TerminalSurfaceView::FrameWait() const {
  QScreen* s = screen();
  double rate = s != nullptr && s->refreshRate() > 0 ? s->refreshRate() : 60;
  qint64 interval = std::max(1, static_cast<int>(1000 / rate));
  if (surface_ && surface_->TypedBeside()) interval = std::max<qint64>(interval, kFrameMsBesideKeys);
  // Before the first frame a whole interval counts as passed, so that frame does not wait.
  qint64 since = last_frame_.isValid() ? last_frame_.elapsed() : interval;
  return static_cast<int>(std::max<qint64>(0, interval - since));
}

void TerminalSurfaceView::ScheduleFrame() {
  // Nothing is lost by returning for a hidden view: damage and touched rows stay until a frame
  // takes them, and UpdateVisibility schedules one when the view shows again.
  if (visible_ == false || frame_.isActive()) return;
  frame_.start(FrameWait());
}

void TerminalSurfaceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateSize();
}

// Fits the backing image to the widget at once, but puts the change of the grid off to a queued
// call. Resizing, a new configuration, a change of screen and showing the view all lead here.
void TerminalSurfaceView::UpdateSize() {
  qreal dpr = devicePixelRatioF();
  // The image is kept in device pixels: a widget of 800 by 600 at a scale of 1.5 needs 1200 by
  // 900.
  QSize pixels = size() * dpr;
  if (backing_.size() != pixels || backing_.devicePixelRatio() != dpr) {
    // A new QImage starts with undefined pixels, so the next frame has to be a full one. For an
    // empty widget the image is null and DrawFrame returns early.
    backing_ = QImage(pixels, QImage::Format_RGB32);
    backing_.setDevicePixelRatio(dpr);
    full_ = true;
  }
  ScheduleFrame();
  // A layout passes through sizes on its way (a split's panes are placed
  // one after the other, a rebuilt tree shown before it is laid out): the
  // program hears of the grid once, when the turn that changed it is
  // done, so that a size it was never meant to have cuts none of its
  // text.
  if (grid_pending_ || !surface_ || closed_) return;
  grid_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the update, so that a size change caused by it can queue another call.
        grid_pending_ = false;
        UpdateGrid();
      },
      Qt::QueuedConnection);
}

void TerminalSurfaceView::UpdateGrid() {
  qreal dpr = devicePixelRatioF();
  // Tested again because the view may have been closed while the call was queued.
  if (surface_ && !closed_) {
    const Padding& pad = config_.padding;
    int cols = std::clamp<int>((width() - int(pad.left + pad.right)) / cell_.width(), 1, 0xffff);
    int rows = std::clamp<int>((height() - int(pad.top + pad.bottom)) / cell_.height(), 1, 0xffff);
    if (cols != display_->Cols() || rows != display_->Rows()) {
      // The program is told only of a different grid, so a resize by less than a cell sends
      // nothing.
      if (errs::Error err = surface_->Resize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows))) {
        qCWarning(TerminalLog, "terminal resize to %dx%d failed: %s", cols, rows, err.message().c_str());
      }
    }
    // Programs that ask for the cell size get device pixels.
    vt::ViewFacts facts = facts_;
    facts.cell_width = static_cast<uint16_t>(std::lround(cell_.width() * dpr));
    facts.cell_height = static_cast<uint16_t>(std::lround(cell_.height() * dpr));
    if (!(facts == facts_)) {
      facts_ = facts;
      surface_->SetViewFacts(facts_);
    }
    input_->SetCellHeight(cell_.height() * dpr);
  }
  ScheduleFrame();
}

// In logical pixels, from the widget's corner. With a padding of 4 and cells of 9 by 18, two cells
// at row 2, column 3 start at (31, 40) and measure 18 by 18.
QRect TerminalSurfaceView::CellRect(int r, int c, int cells) const {
  return QRect(int(config_.padding.left) + c * cell_.width(), int(config_.padding.top) + r * cell_.height(),
               cells * cell_.width(), cell_.height());
}

// Turns a terminal colour into one to paint with. The terminal's own overrides come before the
// configured colours. A default colour resolves to the text or the background colour, depending on
// foreground.
QColor TerminalSurfaceView::Resolve(const vt::Color& c, bool foreground) const {
  const vt::ColorOverrides& over = surface_->Terminal().Colors();
  switch (c.kind) {
    case vt::Color::kIndexed:
      // For an indexed colour, c.r holds the palette index, not a red value.
      return ToQColor(over.palette[c.r].value_or(config_.colors.palette[c.r]));
    case vt::Color::kRGB:
      return QColor(c.r, c.g, c.b);
    default:
      if (foreground) return ToQColor(over.foreground.value_or(config_.colors.foreground));
      return ToQColor(over.background.value_or(config_.colors.background));
  }
}

// Brings backing_ up to date and puts the changed part on the screen in the same call. The steps
// are ordered: shift the pixels that merely moved, draw the rows that changed, draw the cursor
// over them, then repaint.
void TerminalSurfaceView::DrawFrame() {
  if (!display_ || backing_.isNull()) return;
  // Started before the drawing, so intervals run from the start of one frame to the start of the
  // next and the drawing time is part of the wait.
  last_frame_.start();
  // Taking the damage clears it from the display, so from here on it has to be drawn. The early
  // return above comes first and leaves it there.
  Damage d = display_->TakeDamage();
  int rows = display_->Rows();
  QRegion dirty;
  bool full = d.full || full_;
  if (full) {
    full_ = false;
    // A full frame replaces the damage list with the whole grid, and any move is ignored since
    // nothing of the old picture is kept.
    d.rows.clear();
    for (int r = 0; r < rows; ++r) d.rows.push_back(r);
    dirty = rect();
  } else if (d.moved != 0 && std::abs(d.moved) < rows) {
    // The whole text area moves by whole rows: shift its pixels.
    qreal dpr = backing_.devicePixelRatio();
    int top = static_cast<int>(config_.padding.top * dpr);
    int row_px = static_cast<int>(cell_.height() * dpr);
    int shift = std::abs(d.moved) * row_px;
    int keep = (rows - std::abs(d.moved)) * row_px;
    size_t line = static_cast<size_t>(backing_.bytesPerLine());
    uchar* bits = backing_.bits() + static_cast<size_t>(top) * line;
    // A positive move shifts the text up. At a scale of 1 with 24 rows of 18 pixels, a move of 3
    // copies 21 * 18 = 378 lines from 54 lines further down. The ranges overlap, hence memmove.
    if (d.moved > 0) {
      std::memmove(bits, bits + static_cast<size_t>(shift) * line, static_cast<size_t>(keep) * line);
    } else {
      std::memmove(bits + static_cast<size_t>(shift) * line, bits, static_cast<size_t>(keep) * line);
    }
    dirty += QRect(0, int(config_.padding.top), width(), rows * cell_.height());
  }
  // Opened after the move: the pixels are moved in place, unshared.
  QPainter p(&backing_);
  // Covers the padding too, which no row does above the first and below the last. DrawRow is told,
  // so that it does not clear its band again.
  if (full) p.fillRect(rect(), Resolve(vt::Color{}, false));
  for (int r : touched_) {
    if (r >= 0 && r < rows) d.rows.push_back(r);
  }
  touched_.clear();
  // A row can be both damaged and touched. Without removing duplicates a full frame would draw its
  // text twice without clearing between, and smoothed glyph edges would come out heavier.
  std::sort(d.rows.begin(), d.rows.end());
  d.rows.erase(std::unique(d.rows.begin(), d.rows.end()), d.rows.end());
  for (int r : d.rows) {
    DrawRow(p, r, full);
    dirty += QRect(0, CellRect(r, 0).top(), width(), cell_.height());
  }
  CursorState cursor = display_->Cursor();
  // A redrawn row has lost its cursor, so the cursor is drawn after the rows. On a row that was
  // not redrawn it is still in the image.
  if (std::find(d.rows.begin(), d.rows.end(), cursor.row) != d.rows.end()) DrawCursor(p, cursor);
  // Ended before repaint, whose paintEvent reads this same image.
  p.end();
  // The output just drawn may have switched the cursor's blinking on or off.
  UpdateBlink();
  if (dirty.isEmpty()) return;
  // Painted now rather than on a later turn: frames are apart already.
  repaint(dirty);
  TakePaintWait(this);
}

// Draws one row in runs of cells that look alike: the background, then the text, then the lines. A
// look is settled per cell by look_at, which applies attributes first and highlights after them.
void TerminalSurfaceView::DrawRow(QPainter& p, int r, bool cleared) {
  vt::RowView row = display_->Row(r);
  int cols = display_->Cols();
  QColor default_bg = Resolve(vt::Color{}, false);
  // The row's band, padding included, in the background colour.
  if (!cleared) p.fillRect(QRect(0, CellRect(r, 0).top(), width(), cell_.height()), default_bg);

  Span selection = display_->SelectionOn(r);
  Span selected;
  std::vector<Span> matches = display_->MatchesOn(r, &selected);
  const TerminalColors& colors = config_.colors;

  auto look_at = [&](int c) {
    // A row may hold fewer cells than the grid has columns; the rest are drawn as default cells.
    vt::Cell cell = c < static_cast<int>(row.cells.size()) ? row.cells[static_cast<size_t>(c)] : vt::Cell{};
    const vt::Pen& pen = row.PenOf(cell);
    Look look;
    look.attrs = pen.attrs;
    look.fg = Resolve(pen.fg, true);
    look.bg = Resolve(pen.bg, false);
    // Swapped before faint is applied, so that faint dims the colour the text is really drawn in.
    if (pen.attrs & vt::kReverse) std::swap(look.fg, look.bg);
    if (pen.attrs & vt::kFaint) look.fg = Mix(look.fg, look.bg);
    bool in_match = false;
    for (const Span& m : matches) in_match = in_match || In(m, c);
    // A cell can lie in several highlights. The selected match wins over other matches, and these
    // win over the selection.
    if (In(selected, c)) {
      look.bg = kSelectedMatch;
      look.fg = Qt::black;
    } else if (in_match) {
      look.bg = kMatch;
      look.fg = Qt::black;
    } else if (In(selection, c)) {
      // With just one of the two colours configured, the other stays the cell's own. With neither,
      // text and background are swapped, so selected reverse text looks like plain text.
      if (colors.selection_background || colors.selection_foreground) {
        look.bg = colors.selection_background ? ToQColor(*colors.selection_background) : look.bg;
        look.fg = colors.selection_foreground ? ToQColor(*colors.selection_foreground) : look.fg;
      } else {
        std::swap(look.fg, look.bg);
      }
    }
    // Comes after the highlights, so concealed text stays hidden inside a selection or a match
    // too.
    if (pen.attrs & vt::kConceal) look.fg = look.bg;
    // Without a colour of its own the underline follows the final text colour, highlights
    // included.
    look.line = pen.underline.kind == vt::Color::kDefault ? look.fg : Resolve(pen.underline, true);
    return std::make_pair(cell, look);
  };

  int c = 0;
  while (c < cols) {
    auto [first, look] = look_at(c);
    // A run: cells drawn alike, one string of ASCII text when it can be.
    int end = c;
    QString text;
    run_text_.clear();
    bool plain = true;
    while (end < cols) {
      auto [cell, l] = end == c ? std::make_pair(first, look) : look_at(end);
      if (!(l == look)) break;
      bool ascii = cell.ch < 0x80 && !cell.wide() && !cell.combining();
      // A non-ASCII cell ends the run before it and then forms a run by itself, so "ab", a lone é
      // and "c" are drawn as three runs. This keeps glyphs of another width from pushing the
      // following text off the grid.
      if (end > c && (!ascii || !plain)) break;
      plain = ascii;
      if (!ascii) {
        // One cell, or two for a wide character, drawn alone.
        if (cell.ch != vt::kBlank && cell.ch != vt::kWideTail) {
          char32_t ch = cell.ch;
          text = QString::fromUcs4(&ch, 1);
          if (cell.combining()) {
            std::u32string_view marks = row.MarksAt(end);
            text += QString::fromUcs4(marks.data(), static_cast<qsizetype>(marks.size()));
          }
        }
        end += cell.wide() ? 2 : 1;
        break;
      }
      run_text_ += cell.ch == vt::kBlank ? ' ' : static_cast<char>(cell.ch);
      ++end;
    }
    // A wide character in the last column would otherwise reach one cell past the grid.
    end = std::min(end, cols);
    QRect box = CellRect(r, c, end - c);
    // The band already has the default background, so only a different colour is filled in.
    if (look.bg != default_bg) p.fillRect(box, look.bg);
    uint16_t a = look.attrs;
    // A run of blanks needs no text drawn, but its background and lines still are, as with
    // underlined spaces.
    bool shown = plain ? run_text_.find_first_not_of(" \t\n\v\f\r") != std::string::npos
                       : !text.trimmed().isEmpty();
    if (!(a & vt::kConceal) && shown) {
      bool bold = a & vt::kBold, italic = a & vt::kItalic;
      int face = (bold ? 1 : 0) + (italic ? 2 : 0);
      p.setPen(look.fg);
      QPointF baseline(box.left(), box.top() + ascent_);
      // Runs that the prepared glyphs do not cover go through drawText, where the font's letter
      // spacing keeps them on the grid.
      if (plain && glyphs_[face].Covers(run_text_)) {
        glyphs_[face].Draw(p, baseline, run_text_);
      } else {
        if (plain) text = QString::fromLatin1(run_text_.data(), static_cast<qsizetype>(run_text_.size()));
        p.setFont(bold && italic ? bold_italic_ : bold ? bold_ : italic ? italic_ : font_);
        p.drawText(baseline, text);
      }
    }
    int underline = (a & vt::kUnderlineMask) >> vt::kUnderlineShift;
    // Two pixels below the baseline, but no lower than the cell's last line, which matters for
    // fonts with little room under the baseline.
    qreal below = std::min(box.top() + ascent_ + 2, box.bottom());
    if (underline == 1) {
      p.fillRect(QRectF(box.left(), below, box.width(), 1), look.line);
    } else if (underline == 2) {
      p.fillRect(QRectF(box.left(), below - 1, box.width(), 1), look.line);
      p.fillRect(QRectF(box.left(), below + 1, box.width(), 1), look.line);
    } else if (underline == 3) {
      QPainterPath wave;
      wave.moveTo(box.left(), below);
      for (qreal x = box.left(); x < box.right(); x += 2) {
        // The line goes from side to side every 2 pixels: the point at 2 is one above the middle,
        // the one at 4 is one below it, and so on.
        wave.lineTo(x + 2, below + ((static_cast<int>(x - box.left()) / 2) % 2 == 0 ? -1 : 1));
      }
      p.setPen(QPen(look.line, 1));
      p.drawPath(wave);
    }
    if (a & vt::kStrike) p.fillRect(QRectF(box.left(), box.top() + cell_.height() / 2, box.width(), 1), look.fg);
    if (a & vt::kOverline) p.fillRect(QRectF(box.left(), box.top(), box.width(), 1), look.fg);
    c = end;
  }
}

// Draws over a row that DrawRow has just finished. An active composition takes the cursor's place
// and is shown even when the cursor is hidden or in the off phase of a blink.
void TerminalSurfaceView::DrawCursor(QPainter& p, const CursorState& cursor) {
  const Preedit& preedit = input_->CurrentPreedit();
  if (preedit.Active()) {
    // The composition, drawn over the cells from the cursor on.
    QString text = QString::fromStdString(preedit.Text());
    // Rounded up to whole cells: a text 20 wide over cells of 9 clears 3 of them, so no part of an
    // old glyph shows beside it.
    int cells = std::max(1, static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(text) / cell_.width())));
    QRect box = CellRect(cursor.row, cursor.col, cells);
    p.fillRect(box, Resolve(vt::Color{}, false));
    p.setFont(font_);
    p.setPen(Resolve(vt::Color{}, true));
    p.drawText(QPointF(box.left(), box.top() + ascent_), text);
    p.fillRect(QRect(box.left(), box.top() + ascent_ + 2, box.width(), 1), Resolve(vt::Color{}, true));
    return;
  }
  if (!cursor.visible || closed_) return;
  if (focused_ && cursor.blink && !blink_on_) return;
  const TerminalColors& colors = config_.colors;
  const vt::ColorOverrides& over = surface_->Terminal().Colors();
  // The terminal's own cursor colour comes first, then the configured one, then the configured
  // text colour.
  QColor color = ToQColor(over.cursor.value_or(colors.cursor.value_or(colors.foreground)));
  vt::RowView row = display_->Row(cursor.row);
  vt::Cell cell = cursor.col < static_cast<int>(row.cells.size()) ? row.cells[static_cast<size_t>(cursor.col)] : vt::Cell{};
  QRect box = CellRect(cursor.row, cursor.col, cell.wide() ? 2 : 1);
  if (!focused_) {
    // Hollow while another view has the keyboard.
    p.setPen(QPen(color, 1));
    p.setBrush(Qt::NoBrush);
    // Qt's outline with a pen of 1 reaches one pixel past the rectangle to the right and below, so
    // it is shrunk to stay inside the cell.
    p.drawRect(box.adjusted(0, 0, -1, -1));
    return;
  }
  switch (cursor.shape) {
    case CursorShape::kBlock: {
      p.fillRect(box, color);
      // The block has covered the character, so it is drawn again on top in the cursor's text
      // colour, or in the default background colour when none is configured.
      if (cell.ch != vt::kBlank && cell.ch != vt::kWideTail) {
        char32_t ch = cell.ch;
        p.setFont(row.PenOf(cell).attrs & vt::kBold ? bold_ : font_);
        p.setPen(colors.cursor_text ? ToQColor(*colors.cursor_text) : Resolve(vt::Color{}, false));
        p.drawText(QPointF(box.left(), box.top() + ascent_), QString::fromUcs4(&ch, 1));
      }
      break;
    }
    case CursorShape::kUnderline:
      p.fillRect(QRect(box.left(), box.bottom() - 1, box.width(), 2), color);
      break;
    case CursorShape::kBar:
      p.fillRect(QRect(box.left(), box.top(), 2, box.height()), color);
      break;
  }
}

// Copies from the backing image and draws no text itself, so an expose costs no frame and takes no
// damage.
void TerminalSurfaceView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (backing_.isNull()) {
    p.fillRect(event->rect(), ToQColor(config_.colors.background));
    return;
  }
  // The target is in logical pixels and the source in device pixels: at a scale of 2, the area at
  // (10, 20) is read from (20, 40).
  for (const QRect& r : event->region()) p.drawImage(r, backing_, QRectF(QPointF(r.topLeft()) * backing_.devicePixelRatio(), QSizeF(r.size()) * backing_.devicePixelRatio()));
  p.end();
  if (on_painted) on_painted();
}

bool TerminalSurfaceView::event(QEvent* e) {
  // A menu's command runs inside the override's key press, a binding's
  // inside the press itself.
  if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
    key_repeat_ = static_cast<QKeyEvent*>(e)->isAutoRepeat();
  } else if (e->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(e)->isAutoRepeat()) {
    key_repeat_ = false;
  }
  if (e->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(e);
    // Accepting the override makes Qt deliver the key as an ordinary press to this view instead of
    // running a shortcut. Keys not kept are left to the shortcuts.
    if (ViewInput::KeepsKey(*key, app_shortcut)) {
      e->accept();
      return true;
    }
    return false;
  }
  // The new screen may have another scale, which changes the backing image and the cell size told
  // to programs.
  if (e->type() == QEvent::ScreenChangeInternal) UpdateSize();
  // A new parent can mean another top-level window, so the window hooks have to move along.
  if (e->type() == QEvent::ParentChange) {
    WatchWindow();
    UpdateVisibility();
  }
  return QWidget::event(e);
}

// Refusing to move the focus makes Qt pass Tab and Shift+Tab on as key presses, so they reach the
// terminal.
bool TerminalSurfaceView::focusNextPrevChild(bool /*next*/) { return false; }

void TerminalSurfaceView::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void TerminalSurfaceView::dragMoveEvent(QDragMoveEvent* e) {
  if (drop_handler && e->mimeData() != nullptr && DropContent::AcceptsDrop(e->mimeData()->formats())) {
    // Always a copy, whatever the source proposes, so that a source is not led to remove what was
    // dragged.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    return;
  }
  e->ignore();
}

void TerminalSurfaceView::dropEvent(QDropEvent* e) {
  std::vector<DropItem> items;
  if (drop_handler && e->mimeData() != nullptr) items = DropContent::Items(*e->mimeData());
  // Covers a missing handler, missing data and data with nothing usable in it; the source then
  // learns that the drop was not taken.
  if (items.empty()) {
    e->ignore();
    return;
  }
  e->setDropAction(Qt::CopyAction);
  e->accept();
  drop_handler(std::move(items));
}

void TerminalSurfaceView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The window's native handle may not exist before it is first shown, so this is where it can be
  // hooked.
  WatchWindow();
  // The window may be on a screen of another scale than the one the
  // surface was made for.
  UpdateSize();
  UpdateVisibility();
}

void TerminalSurfaceView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  UpdateVisibility();
}

bool TerminalSurfaceView::eventFilter(QObject* watched, QEvent* e) {
  // Expose events go to the QWindow and not to this widget, hence the filter. The event is passed
  // on, not consumed.
  if (watched == watched_window_ && e->type() == QEvent::Expose) UpdateVisibility();
  return QWidget::eventFilter(watched, e);
}

// Moves the event filter and the state connection to the current window. The old hooks are removed
// first, as otherwise a window the view has left would still report to it. A repeated call for the
// same window changes nothing, so it is not hooked twice.
void TerminalSurfaceView::WatchWindow() {
  QWindow* w = closed_ ? nullptr : window()->windowHandle();
  if (w == watched_window_) return;
  if (watched_window_) {
    watched_window_->removeEventFilter(this);
    disconnect(watched_window_, nullptr, this, nullptr);
  }
  watched_window_ = w;
  if (w == nullptr) return;
  w->installEventFilter(this);
  connect(w, &QWindow::windowStateChanged, this, [this] { UpdateVisibility(); });
}

void TerminalSurfaceView::UpdateVisibility() {
  if (!surface_ || closed_) return;
  QWindow* w = window()->windowHandle();
  bool visible = isVisible() && w != nullptr && w->isExposed() && !(w->windowStates() & Qt::WindowMinimized);
  // Several sources report the same change, such as showing and exposing; acting on a real change
  // alone avoids needless frames.
  if (visible_ == visible) return;
  visible_ = visible;
  if (!visible) {
    frame_.stop();
  } else {
    ScheduleFrame();
  }
  UpdateBlink();
}

void TerminalSurfaceView::keyPressEvent(QKeyEvent* e) {
  if (!view_input_ || closed_) return;
  typing_ = true;
  // The keymap is passed with each press, so a changed configuration applies from the next key on.
  // typing_ surrounds the call because the bytes are sent from inside it.
  view_input_->KeyPress(*e, &config_.keymap);
  typing_ = false;
}

void TerminalSurfaceView::keyReleaseEvent(QKeyEvent* e) {
  if (view_input_ && !closed_) view_input_->KeyRelease(*e);
}

void TerminalSurfaceView::inputMethodEvent(QInputMethodEvent* e) {
  if (!view_input_ || closed_) return;
  typing_ = true;
  view_input_->InputMethod(*e);
  typing_ = false;
  if (!e->commitString().isEmpty()) {
    // Put off to a later turn, so that the commit is still remembered while the rest of this
    // turn's events are handled.
    TerminalApp::Later(this, [this] {
      if (view_input_) view_input_->ForgetCommit();
    });
  }
  int length = static_cast<int>(e->preeditString().size());
  // The caret stands at the end of the composition unless the input method names a position, which
  // is held between 0 and the length.
  preedit_caret_ = length;
  for (const QInputMethodEvent::Attribute& a : e->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) preedit_caret_ = std::clamp(a.start, 0, length);
  }
  // The composition may have covered the rest of the row.
  Touch(display_->Cursor().row);
  // Told here as well, because the caret can move within the composition while the terminal's
  // cursor stays put, which OnOutput would not notice.
  QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

QVariant TerminalSurfaceView::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) return true;
  if (query == Qt::ImCursorRectangle && display_) {
    // The insertion point: the terminal's cursor, or the caret inside the
    // composition drawn from there. One pixel wide, since input methods
    // pass over an empty rectangle.
    CursorState c = display_->Cursor();
    QRect cell = CellRect(c.row, c.col);
    int x = cell.left();
    if (const Preedit& preedit = input_->CurrentPreedit(); preedit.Active()) {
      QString text = QString::fromStdString(preedit.Text());
      x += static_cast<int>(std::lround(QFontMetricsF(font_).horizontalAdvance(text.left(preedit_caret_))));
    }
    return QRect(x, cell.top(), 1, cell.height());
  }
  return QWidget::inputMethodQuery(query);
}

// Maps a point to a cell and to device pixels within the text area. With a padding of 4 and cells
// 9 wide, x = 100 falls into column 10. Points outside take the nearest edge cell, so a drag
// beyond the border still selects; x and y are held at 0 but have no upper limit.
MousePosition TerminalSurfaceView::PositionAt(QPointF at) const {
  MousePosition pos;
  int cols = display_ ? display_->Cols() : 1;
  int rows = display_ ? display_->Rows() : 1;
  pos.col = std::clamp(static_cast<int>(std::floor((at.x() - config_.padding.left) / cell_.width())), 0, cols - 1);
  pos.row = std::clamp(static_cast<int>(std::floor((at.y() - config_.padding.top) / cell_.height())), 0, rows - 1);
  qreal dpr = devicePixelRatioF();
  pos.x = std::max(0, static_cast<int>((at.x() - config_.padding.left) * dpr));
  pos.y = std::max(0, static_cast<int>((at.y() - config_.padding.top) * dpr));
  return pos;
}

void TerminalSurfaceView::mousePressEvent(QMouseEvent* e) {
  if (!view_input_ || closed_) return;
  MousePosition pos = PositionAt(e->position());
  // The window's focus widget already, active or not: the click is the
  // terminal's.
  ViewInput::Click click = view_input_->MousePress(*e, pos, window()->focusWidget() == this);
  // This click gives the view the focus and does nothing else: it starts no selection and does not
  // count towards a double click.
  if (click == ViewInput::Click::kFocusing) {
    setFocus(Qt::MouseFocusReason);
    return;
  }
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  // A press that view_input_ took for itself, or one of another button, starts no selection.
  if (click != ViewInput::Click::kNotTaken || e->button() != Qt::LeftButton) return;
  int slop = QGuiApplication::styleHints()->startDragDistance();
  // Presses count together when they are close in both time and place: three quick ones give 1, 2
  // and 3, and a late or distant one starts again at 1. UnitForClicks turns the count into what is
  // selected.
  bool again = last_click_.isValid() && last_click_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
               (e->position().toPoint() - last_click_at_).manhattanLength() <= slop;
  clicks_ = again ? clicks_ + 1 : 1;
  // Qt's own double click counts, whatever our count says.
  if (e->type() == QEvent::MouseButtonDblClick) clicks_ = std::max(clicks_, 2);
  last_click_.start();
  last_click_at_ = e->position().toPoint();
  // Output not yet drawn is drawn first: the selection starts on it, and
  // its arrival would otherwise read as output over the selected line.
  if (frame_.isActive()) {
    frame_.stop();
    DrawFrame();
  }
  display_->selection().Begin(Lines(surface_->Terminal()), display_->PointAt(pos.row, pos.col),
                              UnitForClicks(clicks_));
  selecting_ = true;
  ScheduleFrame();
}

// Qt turns a second press in time into a double click; it is counted as
// a press like any other.
void TerminalSurfaceView::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void TerminalSurfaceView::mouseReleaseEvent(QMouseEvent* e) {
  if (!view_input_ || closed_) return;
  view_input_->MouseRelease(*e, PositionAt(e->position()));
  // Ends the dragging only; the selection itself stays, ready to be copied.
  if (e->button() == Qt::LeftButton) selecting_ = false;
}

void TerminalSurfaceView::mouseMoveEvent(QMouseEvent* e) {
  if (!view_input_ || closed_) return;
  MousePosition pos = PositionAt(e->position());
  view_input_->MouseMove(*e, pos);
  // The button is checked as well as the flag, so a release the view was not told of does not
  // leave the selection following the mouse.
  if (selecting_ && (e->buttons() & Qt::LeftButton)) {
    display_->selection().Extend(Lines(surface_->Terminal()), display_->PointAt(pos.row, pos.col));
    ScheduleFrame();
  }
}

void TerminalSurfaceView::leaveEvent(QEvent* e) {
  // A leave event carries no button state, so the application's current one is asked for.
  if (view_input_ && !closed_) view_input_->Leave(QGuiApplication::mouseButtons());
  QWidget::leaveEvent(e);
}

void TerminalSurfaceView::wheelEvent(QWheelEvent* e) {
  if (!view_input_ || closed_) return;
  int lines = view_input_->Wheel(*e, PositionAt(e->position()));
  if (lines != 0) {
    // Wheel lines count towards history, while ScrollBy counts towards the bottom, hence the sign.
    display_->ScrollBy(-lines);
    ScheduleFrame();
  }
  // Accepted even when nothing scrolled, so that Qt does not offer the event to a parent widget.
  e->accept();
}

void TerminalSurfaceView::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  SetFocused(true);
}

void TerminalSurfaceView::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  // Called here directly because SetFocused returns early when the view was not recorded as
  // focused.
  if (view_input_) view_input_->FocusOut();
  SetFocused(false);
}

}  // namespace corvane::vitrel
