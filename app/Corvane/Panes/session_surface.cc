/*
 * Lays one content widget, a status bar and a find panel over each other by hand, and turns
 * reports from the terminal into changes of those overlays. Attach counts and the exit report both
 * lead to UpdateBar, which takes its text and buttons from SurfaceBarFor and then places
 * everything again. Search runs in a loop: the panel's callbacks drive the terminal's search
 * control, and the resulting state comes back through SearchChanged, which reveals or hides the
 * panel.
 */
#include "app/Corvane/Panes/session_surface.h"

#include <QHBoxLayout>
#include <algorithm>
#include <utility>

#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/State/find_bar.h"
#include "app/Corvane/State/surface_bar.h"

namespace corvane::panes {

namespace {

constexpr int kFindWidth = 300;
constexpr int kFindInset = 14;

}  // namespace

SessionSurface::SessionSurface(std::string tab_id, std::string session_id,
                               corvane::vitrel::TerminalSurfaceView* terminal,
                               std::unique_ptr<corvane::state::DeadPaneModel> dead, QWidget* parent)
    : QWidget(parent), tab_id_(std::move(tab_id)), session_id_(std::move(session_id)), terminal_(terminal) {
  // With a terminal present the model stays in the parameter and dies with it, so dead_ is null
  // and no dead view is built.
  if (terminal == nullptr) dead_ = std::move(dead);

  // Content first, then the bar, then the find bar: each lies above the last.
  if (dead_) {
    dead_view_ = new DeadPaneView(dead_.get(), this);
    dead_view_->actions().resume = [this] { Run(on_resume); };
    dead_view_->actions().new_shell = [this] { Run(on_new_shell); };
    dead_view_->actions().close_tab = [this] { Run(on_close_tab); };
  }
  if (terminal_) {
    terminal_->setParent(this);
    // The exit code is ignored. Nothing clears exit_message_ afterwards, so "Session ended"
    // returns when later uploads finish.
    terminal_->on_exit = [this](int) {
      has_exited_ = true;
      exit_message_ = corvane::state::kSessionEnded;
      UpdateBar();
    };
    terminal_->on_search_change = [this](const corvane::vitrel::SearchState& state) { SearchChanged(state); };
  }

  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("surfaceBar"));
  bar_->setAutoFillBackground(true);
  bar_->setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(10, 6, 10, 6);
  message_ = new QLabel(bar_);
  message_->setTextFormat(Qt::PlainText);
  close_tab_ = new QPushButton(QStringLiteral("Close Tab"), bar_);
  new_shell_ = new QPushButton(QStringLiteral("New Shell"), bar_);
  // Stretch 1 gives the label the spare width and keeps the buttons at the right edge.
  row->addWidget(message_, 1);
  row->addWidget(close_tab_);
  row->addWidget(new_shell_);
  bar_->hide();
  connect(close_tab_, &QPushButton::clicked, this, [this] { Run(on_close_tab); });
  connect(new_shell_, &QPushButton::clicked, this, [this] { Run(on_new_shell); });

  find_panel_ = new FindPanel(this);
  find_panel_->hide();
  find_panel_->SetStepChords(shortcuts::NativeChord(shortcuts::ShortcutId::kFindPrevious),
                             shortcuts::NativeChord(shortcuts::ShortcutId::kFindNext));
  find_panel_->on_needle = [this](const std::string& needle) {
    // The control is looked up on each call, because it can be null once the terminal has closed
    // or been deleted.
    if (auto* s = Search()) s->SetSearchNeedle(needle);
  };
  find_panel_->on_step = [this](bool forward) {
    if (auto* s = Search()) s->NavigateSearch(forward);
  };
  find_panel_->on_close = [this] {
    if (auto* s = Search()) s->EndSearch();
  };
  // Must come after both overlays exist, since UpdateBar ends in Place, which uses them without a
  // null check.
  UpdateBar();
}

// The terminal goes first, so that none of its reports reaches a surface
// that is half gone.
SessionSurface::~SessionSurface() {
  if (terminal_) {
    terminal_->on_exit = nullptr;
    terminal_->on_search_change = nullptr;
    delete terminal_.data();
  }
  // The view holds a raw pointer to the model in dead_. Left to QWidget's destructor, it would be
  // deleted only after the members, and so outlive its model.
  delete dead_view_;
}

corvane::vitrel::SearchControl* SessionSurface::Search() const {
  return terminal_ ? terminal_->search() : nullptr;
}

void SessionSurface::Run(const std::function<void()>& action) {
  // Calling an empty std::function throws, hence the test.
  if (action) action();
}

bool SessionSurface::HasWindow() const { return window()->isVisible(); }

void SessionSurface::BeginAttach() {
  ++attaching_;
  UpdateBar();
}

void SessionSurface::EndAttach() {
  // An unmatched end leaves 0 rather than -1, so the next BeginAttach still counts to 1 and shows
  // the bar.
  attaching_ = std::max(0, attaching_ - 1);
  UpdateBar();
}

void SessionSurface::UpdateBar() {
  corvane::state::SurfaceBar bar = corvane::state::SurfaceBarFor(attaching_, exit_message_);
  message_->setText(QString::fromStdString(bar.message));
  close_tab_->setVisible(bar.buttons);
  new_shell_->setVisible(bar.buttons);
  bar_->setVisible(bar.shown);
  // Showing or hiding the buttons can change the bar's natural height, so its geometry is worked
  // out again.
  Place();
}

void SessionSurface::Focus() {
  QWidget* content = terminal_ ? static_cast<QWidget*>(terminal_.data()) : dead_view_;
  if (content == nullptr || !HasWindow() || content->hasFocus()) return;
  content->setFocus(Qt::OtherFocusReason);
}

void SessionSurface::Find() {
  auto* s = Search();
  if (s == nullptr) return;
  // The terminal answers with an active state, which shows the bar.
  if (!s->State().active) {
    s->StartSearch();
    return;
  }
  FocusFindField();
}

void SessionSurface::FocusFindField() {
  if (!HasWindow()) return;
  find_panel_->field()->setFocus(Qt::OtherFocusReason);
  find_panel_->field()->selectAll();
}

void SessionSurface::SearchChanged(const corvane::vitrel::SearchState& state) {
  // Close sets the flag before it closes the search, so a report sent during closing changes
  // neither overlay nor focus.
  if (is_closed_) return;
  find_panel_->Show(state);
  // isHidden tells whether the panel itself was hidden, so a panel revealed in a window not yet
  // shown still counts as open. Focus is read here, before a hide can take it away.
  switch (corvane::state::FindBarStepFor(state.active, !find_panel_->isHidden(), find_panel_->HasFocus())) {
    case corvane::state::FindBarStep::kNothing:
      return;
    case corvane::state::FindBarStep::kReveal:
      // No reduce-motion setting to follow here: the bar shows at once.
      Place();
      find_panel_->show();
      find_panel_->raise();
      FocusFindField();
      return;
    case corvane::state::FindBarStep::kHide:
      find_panel_->hide();
      return;
    case corvane::state::FindBarStep::kHideAndFocusTerminal:
      find_panel_->hide();
      Focus();
      return;
  }
}

void SessionSurface::Close() {
  if (is_closed_) return;
  // Set before the calls below, so that a nested Close returns at once.
  is_closed_ = true;
  if (auto* s = Search()) s->Close();
  if (terminal_) terminal_->Close();
  hide();
  setParent(nullptr);
  // Deletion waits for the event loop, so a callback of this surface that led here can still
  // return through it.
  deleteLater();
}

void SessionSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Place();
}

// The content fills the surface; the bar takes its natural height at the
// bottom; the find bar is 300 wide, 14 from the right, narrower on a
// surface thinner than 328.
void SessionSurface::Place() {
  if (terminal_) terminal_->setGeometry(rect());
  if (dead_view_) dead_view_->setGeometry(rect());
  int h = bar_->sizeHint().height();
  bar_->setGeometry(0, height() - h, width(), h);
  // A width of 640 gives min(612, 300) = 300 at x 326; 200 gives 172 at x 14; 20 would give -8 and
  // is held at 0.
  int w = std::clamp(width() - 2 * kFindInset, 0, kFindWidth);
  find_panel_->setGeometry(width() - kFindInset - w, 0, w, FindPanel::kHeight);
}

}  // namespace corvane::panes
