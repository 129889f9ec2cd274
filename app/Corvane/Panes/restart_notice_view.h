// RestartNoticeView: the small bar of the restart notice, floating over
// the workspace page: the message (at most two lines), a spinner while a
// resume runs, "Resume All" (off while it runs) and "Dismiss", in a
// rounded box with a thin separator-coloured border. It shows only while
// the notice is shown, and keeps itself centred over its parent, 16 pixels
// above the bottom edge and at least 16 from the sides.
//
//   auto* bar = new RestartNoticeView(&notice, page_view);
//
// Main thread only; the notice outlives the view.
#ifndef CORVANE_PANES_RESTART_NOTICE_VIEW_H_
#define CORVANE_PANES_RESTART_NOTICE_VIEW_H_

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "app/Corvane/State/restart_notice.h"

namespace corvane::panes {

class RestartNoticeView : public QWidget {
  Q_OBJECT

 public:
  RestartNoticeView(corvane::state::RestartNotice* notice, QWidget* parent);

  // Where a bar that would like size lies in a page of the given size.
  static QRect Placement(QSize page, QSize size);

  // Reads the notice again.
  void Update();

  QLabel* message() const { return message_; }
  QProgressBar* spinner() const { return spinner_; }
  QPushButton* resume_all() const { return resume_all_; }
  QPushButton* dismiss() const { return dismiss_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Place();

  corvane::state::RestartNotice* notice_;
  QLabel* message_;
  QProgressBar* spinner_;
  QPushButton* resume_all_;
  QPushButton* dismiss_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_RESTART_NOTICE_VIEW_H_
