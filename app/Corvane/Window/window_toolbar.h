// WindowToolbar: the main window's toolbar. From the leading edge: a space
// that keeps the sidebar buttons (Add Project, Toggle Sidebar) at the
// sidebar column's trailing edge while the sidebar is shown, Back and
// Forward (Back's menu lists earlier workspaces), the workspace header,
// the daemon connection capsule (only while not connected), a flexible
// space, the orange "N waiting" pill (only while the sidebar is
// collapsed), the changed-lines summary, the Open In menu, the bell with
// its unread count and popover, and the inspector toggle.
//
//   WindowToolbar toolbar(state, notifications, sidebar, splitter);
//   toolbar.on_back = [&] { NavigateBack(); };
//   toolbar.navigation_state = [&] { return Navigation{...}; };
//   window.addToolBar(&toolbar);
//   toolbar.Start();
//
// Everything shown is ToolbarStateOf the mirror, the sidebar's selection,
// the columns' collapse and the history; Refresh() applies it and runs,
// once per turn of the event loop, after every change of what it follows
// (the mirror's connection, workspaces, projects and notifications, the
// sidebar's selection and rows, the splitter's moves); the window calls it
// after changes of the history and the columns. Icons, tooltips and the
// header are set again only when their text changes. It knows nothing of
// the window: every action goes out through a callback, each doing
// nothing until set. Main thread.
#ifndef CORVANE_WINDOW_WINDOW_TOOLBAR_H_
#define CORVANE_WINDOW_WINDOW_TOOLBAR_H_

#include <QIcon>
#include <QPointer>
#include <QToolBar>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Window/toolbar_state.h"

class QMenu;
class QSplitter;
class QToolButton;

namespace corvane::state {
class DaemonState;
}
namespace corvane::settings {
class NotificationsModel;
}
namespace corvane::sidebar {
class SidebarController;
}

namespace corvane::window {

class DiffView;
class GlyphButton;
class HeaderView;
class HistoryButton;
class UnreadPopover;

// One application the Open In menu offers.
struct OpenInChoice {
  std::string id;    // the desktop-file id
  std::string name;  // as the menu shows it, raw
  QIcon icon;
};

class WindowToolbar : public QToolBar {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The names of the items, also their actions' object names.
  static constexpr char kSidebarActions[] = "sidebarActions";
  static constexpr char kNavigation[] = "navigation";
  static constexpr char kHeader[] = "header";
  static constexpr char kConnection[] = "connection";
  static constexpr char kWaitingPill[] = "waitingPill";
  static constexpr char kDiff[] = "diff";
  static constexpr char kOpenIn[] = "openIn";
  static constexpr char kBell[] = "bell";
  static constexpr char kInspector[] = "inspector";

  // The models must outlive the toolbar; split (may be null) is the main
  // splitter whose first column is the sidebar. now is the popover's clock.
  WindowToolbar(const corvane::state::DaemonState& state, corvane::settings::NotificationsModel& notifications,
                corvane::sidebar::SidebarController& sidebar, QSplitter* split, Clock now = nullptr,
                QWidget* parent = nullptr);

  // What the window does.
  std::function<void()> on_back;
  std::function<void()> on_forward;
  std::function<void(const std::string& workspace)> on_back_to;
  std::function<void(const std::string& session, const std::string& workspace)> on_open;
  std::function<void(const std::vector<std::string>& ids)> on_mark_read;
  std::function<void()> on_show_sidebar;  // the waiting pill
  std::function<void()> on_add_project;
  std::function<void()> on_toggle_sidebar;
  std::function<void()> on_toggle_inspector;  // the inspector item and the header's crumbs
  // What the window knows; the defaults: nothing to go back or forward
  // to, the sidebar shown, the inspector collapsed, the link as the
  // mirror's connected flag says.
  std::function<Navigation()> navigation_state;
  std::function<bool()> sidebar_collapsed;
  std::function<bool()> inspector_collapsed;
  std::function<LinkState()> link_state;
  // The Open In menu: the applications for the settings' open_in_apps and
  // open_in_hidden values (none when unset), opening one on a folder, and
  // showing a folder in the file manager (by default the folder opens).
  std::function<std::vector<OpenInChoice>(const std::optional<std::string>& added,
                                          const std::optional<std::string>& hidden)>
      open_in_apps;
  std::function<void(const OpenInChoice& app, const std::string& folder)> open_in;
  std::function<void(const std::string& folder)> reveal_in_file_manager;
  // The system beep, for actions with nothing to act on.
  std::function<void()> beep;

  // Follows the models from now on and refreshes. Once.
  void Start();
  // Applies ToolbarStateOf what it follows now.
  void Refresh();

  // The connection capsule, shown in the connection item while not
  // connected. The toolbar takes it.
  void SetConnectionWidget(QWidget* capsule);

  // Opens or closes the unread popover under the bell.
  void ToggleUnread();

  // The state last applied.
  const ToolbarState& state() const { return applied_; }
  // An item's action by name; null for an unknown one.
  QAction* Item(const char* name) const;

  HistoryButton* back_button() const { return back_; }
  HistoryButton* forward_button() const { return forward_; }
  GlyphButton* add_project_button() const { return add_project_; }
  GlyphButton* sidebar_toggle_button() const { return sidebar_toggle_; }
  QToolButton* waiting_button() const { return waiting_; }
  QToolButton* open_in_button() const { return open_in_button_; }
  QToolButton* bell_button() const { return bell_; }
  QToolButton* inspector_button() const { return inspector_; }
  QWidget* leading_space() const { return leading_space_; }
  HeaderView* header() const { return header_; }
  DiffView* diff() const { return diff_; }
  QMenu* back_menu() const { return back_menu_; }
  QMenu* open_in_menu() const { return open_in_menu_; }
  UnreadPopover* popover() const { return popover_; }

  // The bell glyph with a red count badge (none for 0), in color.
  static QIcon BellIcon(int count, const QColor& color, qreal device_pixel_ratio);
  // A text as a menu item shows it: & doubled, a tab made visible.
  static QString MenuText(const std::string& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QAction* AddItem(QWidget* widget, const char* name);
  void ScheduleRefresh();
  void FillBackMenu();
  void FillOpenInMenu();
  void PlaceLeadingSpace();
  void RestyleGlyphs();
  void Beep();

  const corvane::state::DaemonState& state_;
  corvane::sidebar::SidebarController& sidebar_;
  // The splitter as a widget: it may be half destroyed when its window
  // goes; Split() gives it only while it is whole.
  QSplitter* Split() const;
  QPointer<QWidget> split_;
  bool started_ = false;
  bool refresh_pending_ = false;
  ToolbarState applied_;
  bool applied_once_ = false;

  QWidget* leading_space_ = nullptr;
  QWidget* sidebar_actions_ = nullptr;
  GlyphButton* add_project_ = nullptr;
  GlyphButton* sidebar_toggle_ = nullptr;
  HistoryButton* back_ = nullptr;
  HistoryButton* forward_ = nullptr;
  HeaderView* header_ = nullptr;
  QWidget* connection_ = nullptr;
  QToolButton* waiting_ = nullptr;
  DiffView* diff_ = nullptr;
  QToolButton* open_in_button_ = nullptr;
  QToolButton* bell_ = nullptr;
  QToolButton* inspector_ = nullptr;
  QMenu* back_menu_ = nullptr;
  QMenu* open_in_menu_ = nullptr;
  UnreadPopover* popover_ = nullptr;
  QAction* leading_action_ = nullptr;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_WINDOW_TOOLBAR_H_
