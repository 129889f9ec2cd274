// SidebarView: the sidebar pane of the main window: the list of sections
// and rows over a SidebarItemModel, and the footer under it ("New
// Workspace" with its chord, the Archived toggle).
//
//   SidebarView view(controller, actions, state, clipboard_copy);
//   splitter->addWidget(&view);
//
// Every piece of sidebar state is the controller's; the view turns list
// selection, the arrow keys, typed letters, Return and double-clicks,
// header clicks, context menus and folder drops into calls on the
// controller and the actions, and asks the controller to repair the
// selection when the connection, the workspaces or the archived toggle
// change. Context menus are built from the entries at each show and
// popped up, never run in a nested loop. Main thread only.
#ifndef CORVANE_SIDEBAR_SIDEBAR_VIEW_H_
#define CORVANE_SIDEBAR_SIDEBAR_VIEW_H_

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_menus.h"

class QLabel;
class QTimer;
class QMenu;
class QToolButton;
class QTreeView;

namespace corvane::state {
class DaemonState;
}

namespace corvane::sidebar {

class SidebarActions;
class SidebarController;
class SidebarItemModel;

class SidebarView : public QWidget {
  Q_OBJECT

 public:
  // copy writes a text as the clipboard's content. All must outlive the
  // view.
  SidebarView(SidebarController& controller, SidebarActions& actions, const corvane::state::DaemonState& state,
              std::function<void(const std::string&)> copy, QWidget* parent = nullptr);
  ~SidebarView() override;

  // The monotonic clock that type-select reads; steady_clock by default.
  void SetClock(std::function<std::chrono::milliseconds()> now) { now_ = std::move(now); }

  QTreeView* list() const { return list_; }
  SidebarItemModel& model() const { return *model_; }
  QToolButton* new_workspace_button() const { return new_workspace_; }
  QToolButton* archived_button() const { return archived_; }
  // Whether the waiting badges are being redrawn as time passes.
  bool waiting_redraw() const;
  // Whether the overlay of a folder drag over the sidebar shows.
  bool drop_targeted() const { return drop_targeted_; }
  // Where a dragged project would land: before that project's id, "" for
  // the end; none while no project drag is over a target.
  const std::optional<std::string>& project_target() const { return project_target_; }

  // Under the end of the last project group: dropping there moves a
  // project to the end.
  static constexpr int kEndZoneHeight = 24;
  // The project of the header at a point of the list's viewport.
  std::optional<std::string> ProjectAt(const QPoint& pos) const;
  // The drop target at a point of the list's viewport.
  std::optional<std::string> ProjectTargetAt(const QPoint& pos) const;

  // The context menu's entries for the item (a row or a project header);
  // empty where there is no menu.
  std::vector<MenuEntry> MenuAt(const QModelIndex& index) const;
  // A menu of the entries, owned by parent, deleting itself once closed;
  // the actions run after it is gone, while parent lives.
  static QMenu* BuildMenu(std::vector<MenuEntry> entries, QWidget* parent);

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class List;
  friend class List;

  // From the list's widget: keys it may take, activation and drops.
  bool HandleKey(QKeyEvent* event);
  void Activate(const QModelIndex& index);
  void Clicked(const QModelIndex& index);
  bool ToggleSessionsAt(const QPoint& pos);
  void ShowMenu(const QPoint& pos);
  void SetDropTargeted(bool targeted);
  bool DropUrls(const QList<QUrl>& urls);
  void SetProjectTarget(std::optional<std::string> target);
  void StartProjectDrag(const std::string& id);
  int EndZoneTop() const;
  int ProjectTargetY(const std::string& target) const;

  void UserSelected();
  void ShowSelection();
  // Every section open unless collapsed, every workspace row open (its
  // session rows show whenever the model lists them).
  void SyncExpansion();
  // The headers alone: rows keep their expansion while they stay, and new
  // ones are opened as they come (ExpandInserted).
  void SyncHeaderExpansion();
  void ExpandInserted(const QModelIndex& parent, int first, int last);
  void Reveal();
  void CheckValidity();
  void UpdateFooter();

  SidebarController& controller_;
  SidebarActions& actions_;
  const corvane::state::DaemonState& state_;
  std::function<void(const std::string&)> copy_;
  std::function<std::chrono::milliseconds()> now_;
  SidebarItemModel* model_ = nullptr;
  QTreeView* list_ = nullptr;
  QToolButton* new_workspace_ = nullptr;
  QLabel* chord_ = nullptr;
  QToolButton* archived_ = nullptr;
  QLabel* overlay_ = nullptr;
  QTimer* waiting_ = nullptr;  // redraws the waiting badges
  bool refreshing_ = false;
  bool shown_once_ = false;
  bool drop_targeted_ = false;
  std::optional<std::string> project_target_;
  bool had_workspaces_ = false;
  std::vector<std::string> validity_;
  // The mirror's membership and the Archived toggle validity_ was last
  // checked against.
  uint64_t validity_membership_ = 0;
  bool validity_shown_ = false;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_VIEW_H_
