#include "app/Corvane/Usage/usage_window_controller.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "app/Corvane/Window/front_window.h"

namespace corvane::usage {

UsageWindowController::UsageWindowController(state::DaemonState* state, state::UsageCommands* commands,
                                             orvikclient::PauseClock* clock, QObject* parent)
    : QObject(parent), commands_(commands), clock_(clock), window_(std::make_unique<QWidget>()) {
  window_->setWindowTitle(QStringLiteral("Usage"));
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // The whole content scrolls as one: the view is as tall as its texts and
  // its table need at the window's width, and the page scrolls over it.
  scroll_ = new QScrollArea(window_.get());
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPointer<UsageWindowController> self(this);
  view_ = new UsageView(&model_, state, [self] {
    if (self) self->Reload();
  }, scroll_);
  scroll_->setWidget(view_);
  layout->addWidget(scroll_);
  // Never narrower than the view beside the page's scroll bar, so that only
  // the height ever scrolls.
  const int bar = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_->verticalScrollBar());
  window_->setMinimumSize(UsageView::kMinimumSize.width() + bar, UsageView::kMinimumSize.height());
  layout->activate();
  window_->resize(900, 640);
  window_->installEventFilter(this);
}

// The window goes before the model it shows.
UsageWindowController::~UsageWindowController() {
  refresh_.reset();
  window_->removeEventFilter(this);
  if (window_->windowHandle()) window_->windowHandle()->removeEventFilter(this);
  window_.reset();
}

void UsageWindowController::Show() {
  window::ShowInFront(window_.get());
  UpdateRefresh();
}

void UsageWindowController::Reload() { (void)model_.Load(commands_); }

bool UsageWindowController::eventFilter(QObject* watched, QEvent* event) {
  // Exposure is told to the native window, made at the first show.
  if (watched == window_.get() && event->type() == QEvent::Show && window_->windowHandle() && !watching_handle_) {
    window_->windowHandle()->installEventFilter(this);
    watching_handle_ = true;
    // Centred once its native window exists and before it is mapped, so
    // that the window manager's frame is centred.
    window::CentreOnScreen(window_.get());
  }
  if (watched == window_.get() || watched == window_->windowHandle()) {
    switch (event->type()) {
      case QEvent::WindowActivate:
        if (watched == window_.get()) Reload();
        break;
      case QEvent::Close:
        refresh_.reset();
        break;
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
      case QEvent::Expose:
        // After Qt has applied the change.
        QMetaObject::invokeMethod(this, &UsageWindowController::UpdateRefresh, Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void UsageWindowController::UpdateRefresh() {
  QWindow* handle = window_->windowHandle();
  bool seen = window_->isVisible() && !window_->isMinimized() && handle && handle->isExposed();
  if (!seen) {
    refresh_.reset();
  } else if (!refresh_) {
    StartRefresh();
  }
}

void UsageWindowController::StartRefresh() {
  int64_t started = ++refreshes_;
  refresh_ = clock_->Start(kRefresh, [this, started] {
    // The spent pause is replaced on the next turn, outside its own firing,
    // unless the refresh was stopped meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, started] {
          if (!refresh_ || started != refreshes_) return;
          StartRefresh();
          Reload();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace corvane::usage
