/*
 * Draws the restart notice as a floating child of the page and keeps it in step with two sources.
 * The notice's Changed signal leads to Update, which copies message and busy state into the
 * widgets and then places the bar; a resize of the parent leads straight to Place. The buttons
 * only call the notice, and the bar changes when the notice reports back.
 */
#include "app/Corvane/Panes/restart_notice_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace corvane::panes {

namespace {

constexpr int kEdge = 16;

}  // namespace

RestartNoticeView::RestartNoticeView(corvane::state::RestartNotice* notice, QWidget* parent)
    : QWidget(parent), notice_(notice) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 7, 12, 7);
  row->setSpacing(10);

  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  QFont small = message_->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  message_->setFont(small);
  message_->setForegroundRole(QPalette::PlaceholderText);
  message_->setMaximumHeight(QFontMetrics(small).lineSpacing() * 2);
  row->addWidget(message_, 1, Qt::AlignVCenter);

  spinner_ = new QProgressBar(this);
  // An equal minimum and maximum makes Qt show a moving busy bar instead of a percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedWidth(40);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);

  resume_all_ = new QPushButton(QStringLiteral("Resume All"), this);
  resume_all_->setAccessibleDescription(QStringLiteral("Starts every ended session again"));
  row->addWidget(resume_all_, 0, Qt::AlignVCenter);
  dismiss_ = new QPushButton(QStringLiteral("Dismiss"), this);
  dismiss_->setAccessibleDescription(QStringLiteral("Closes this notice"));
  row->addWidget(dismiss_, 0, Qt::AlignVCenter);

  connect(resume_all_, &QPushButton::clicked, this, [this] { notice_->ResumeAll(); });
  connect(dismiss_, &QPushButton::clicked, this, [this] { notice_->Dismiss(); });
  connect(notice_, &corvane::state::RestartNotice::Changed, this, &RestartNoticeView::Update);
  // A child gets no event when its parent is resized, so the bar watches the parent's events.
  if (parent != nullptr) parent->installEventFilter(this);
  Update();
}

QRect RestartNoticeView::Placement(QSize page, QSize size) {
  // The width gives way to the page but the height does not: a bar of 300 in a page of 200 gets
  // 200 - 32 = 168. A page narrower than both margins gives 0, not a negative width.
  int width = std::max(0, std::min(size.width(), page.width() - 2 * kEdge));
  return QRect((page.width() - width) / 2, page.height() - kEdge - size.height(), width, size.height());
}

void RestartNoticeView::Update() {
  if (!notice_->is_shown()) {
    hide();
    return;
  }
  QString text = QString::fromStdString(notice_->Message());
  message_->setText(text);
  setAccessibleName(text);
  spinner_->setVisible(notice_->busy());
  resume_all_->setEnabled(!notice_->busy());
  // Place measures the text and skips a hidden spinner, so it runs after both are set, and before
  // show() so that the bar appears where it belongs.
  Place();
  show();
  raise();
}

void RestartNoticeView::Place() {
  if (parentWidget() == nullptr) return;
  // A wrapping label hints at a narrow width: the bar takes the message's
  // one-line width, and wraps it only when the page is narrower.
  auto* row = layout();
  QMargins m = row->contentsMargins();
  int width = m.left() + m.right() + message_->fontMetrics().horizontalAdvance(message_->text()) + 2;
  for (QWidget* w : {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(resume_all_),
                     static_cast<QWidget*>(dismiss_)}) {
    // isHidden() is the widget's own flag. isVisible() would be false for all three while the bar
    // itself is hidden, and the width would come out too small.
    if (!w->isHidden()) width += row->spacing() + w->sizeHint().width();
  }
  width = std::min(width, parentWidget()->width() - 2 * kEdge);
  // Once the width is cut to the page the message may wrap, so the height is asked for at that
  // width, with the size hint as the least.
  QSize size(width, std::max(sizeHint().height(), heightForWidth(width)));
  setGeometry(Placement(parentWidget()->size(), size));
}

bool RestartNoticeView::eventFilter(QObject* watched, QEvent* event) {
  // Shown counts, not visible: a bar shown before its page is on the
  // screen must follow the page's sizes until it is.
  if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) Place();
  return QWidget::eventFilter(watched, event);
}

void RestartNoticeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  // The pen is 0.5 wide and centred on the path, so an inset of 0.25 keeps the whole border inside
  // the widget.
  box.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
  p.fillPath(box, palette().color(QPalette::Window));
  p.setPen(QPen(palette().color(QPalette::Mid), 0.5));
  p.drawPath(box);
}

}  // namespace corvane::panes
