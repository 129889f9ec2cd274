// The sidebar's two context menus as plain lists of entries, built afresh
// each time one opens: the row menu (pin, archive, rename, the sessions
// toggle, delete, copy path, reveal) and the project header menu (new
// workspace, settings, move up and down, copy path, remove). The list turns
// them into a QMenu.
//
//   for (const MenuEntry& e : SidebarMenus::RowMenu(row, state.connected(), targets)) AddTo(menu, e);
//
// Entries that lead to a daemon call, or to the window's new-workspace and
// settings flows, are disabled while disconnected; copying and the view's
// own state stay enabled. Actions act on the values the menu was built
// from. Main thread only.
#ifndef CORVANE_SIDEBAR_SIDEBAR_MENUS_H_
#define CORVANE_SIDEBAR_SIDEBAR_MENUS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_model.h"
#include "corvane/v1/project.pb.h"

namespace corvane::sidebar {

class SidebarActions;
class SidebarController;

struct MenuEntry {
  std::string text;  // empty for a separator
  bool enabled = true;
  std::function<void()> action;  // null for a separator

  bool separator() const { return text.empty(); }
};

// What the entries act on. All must outlive the entries.
struct MenuTargets {
  SidebarController& controller;
  SidebarActions& actions;
  // Writes the raw path as the clipboard's only content.
  std::function<void(const std::string&)> copy;
};

class SidebarMenus {
 public:
  SidebarMenus() = delete;

  // The row with that id, or the first child with it, in display order.
  static std::optional<Row> RowFor(const std::string& id, const std::vector<Section>& sections);

  static std::vector<MenuEntry> RowMenu(const Row& row, bool connected, const MenuTargets& targets);

  // order: every project id in sidebar order.
  static std::vector<MenuEntry> ProjectMenu(const corvane::v1::Project& project, const std::vector<std::string>& order,
                                            bool connected, const MenuTargets& targets);
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_MENUS_H_
