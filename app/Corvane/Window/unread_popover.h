// UnreadPopover: the popup under the toolbar's bell that lists the unread
// session notifications, one row per session (UnreadRows), the latest at
// the bottom. A row shows where its newest notification came from, how
// long ago it arrived (ticking each second while shown), its body and a
// footer ("title · +2 more"); a click on it asks to open that session.
// "Mark All Read" asks to mark every listed id read, row by row. With
// nothing unread it says "No unread notifications". While the desktop has
// not been asked about banners, a line offers to turn them on.
//
//   UnreadPopover popover(state, notifications, [] { return std::chrono::system_clock::now(); });
//   popover.on_open = [&](auto session, auto workspace) { window.Open(session, workspace, true); };
//   popover.on_mark_read = [&](auto ids) { commands.MarkRead(ids); };
//   popover.ShowBelow(bell);
//
// The popover owns no data: it redraws from the mirror whenever the
// notifications, workspaces or projects change while it is shown, and
// removes nothing itself (rows go when the daemon reports them read). It
// closes before it runs either action. Main thread.
#ifndef CORVANE_WINDOW_UNREAD_POPOVER_H_
#define CORVANE_WINDOW_UNREAD_POPOVER_H_

#include <QFrame>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Window/elided_label.h"
#include "app/Corvane/Window/unread_list.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane::state {
class DaemonState;
}
namespace corvane::settings {
class NotificationsModel;
}

namespace corvane::window {

// One row of the list: a flat button over three lines.
class UnreadRowView : public QWidget {
  Q_OBJECT

 public:
  UnreadRowView(const UnreadRow& row, const std::optional<UnreadSource>& source,
                std::chrono::system_clock::time_point now, QWidget* parent = nullptr);

  std::function<void()> on_click;

  // Measures the age again against now.
  void SetNow(std::chrono::system_clock::time_point now);

  const UnreadRow& row() const { return row_; }
  bool hovered() const { return hovered_; }
  ElidedLabel* place_label() const { return place_; }
  QLabel* project_label() const { return project_; }
  QLabel* age_label() const { return age_; }
  QLabel* body_label() const { return body_; }
  ElidedLabel* footer_label() const { return footer_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  UnreadRow row_;
  bool hovered_ = false;
  ElidedLabel* place_ = nullptr;
  QLabel* project_ = nullptr;
  QLabel* age_ = nullptr;
  QLabel* body_ = nullptr;
  ElidedLabel* footer_ = nullptr;
};

class UnreadPopover : public QFrame {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr int kWidth = 360;
  static constexpr int kMaxListHeight = 420;
  static constexpr std::chrono::seconds kTick{1};

  // state and notifications must outlive the popover; now is the clock of
  // the ages.
  UnreadPopover(const corvane::state::DaemonState& state, corvane::settings::NotificationsModel& notifications,
                Clock now, QWidget* parent = nullptr);

  // Each does nothing until set; the popover is closed when they run.
  std::function<void(const std::string& session, const std::string& workspace)> on_open;
  std::function<void(const std::vector<std::string>& ids)> on_mark_read;

  // Opens under anchor, its left edge at the anchor's.
  void ShowBelow(QWidget* anchor);

  // The rows as last drawn, and their views, for tests.
  const std::vector<UnreadRow>& rows() const { return rows_; }
  std::vector<UnreadRowView*> row_views() const { return views_; }
  QPushButton* mark_all_button() const { return mark_all_; }
  QLabel* empty_label() const { return empty_; }
  QWidget* permission_line() const { return permission_; }
  QScrollArea* list() const { return scroll_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ScheduleRebuild();
  void Rebuild();
  void Tick();
  void ApplyPermission();

  const corvane::state::DaemonState& state_;
  corvane::settings::NotificationsModel& notifications_;
  Clock now_;
  std::vector<UnreadRow> rows_;
  std::vector<std::optional<UnreadSource>> sources_;
  std::vector<UnreadRowView*> views_;
  bool rebuild_pending_ = false;
  QTimer ticker_;
  QPushButton* mark_all_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_content_ = nullptr;
  QVBoxLayout* list_rows_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* permission_ = nullptr;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_UNREAD_POPOVER_H_
