/*
 * Builds menus as ordered vectors of labelled closures, with an entry left out when it makes no
 * sense for the row and disabled when it can't run now. RowFor turns an id into the Row that
 * RowMenu takes, while ProjectMenu works from a project and the sidebar order. The closures hold
 * the controller and actions by pointer but copy messages, ids and paths, so they may run after
 * the builder's arguments are gone.
 */
#include "app/Corvane/Sidebar/sidebar_menus.h"

#include <algorithm>

#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_navigation.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;

// Checks a row before its children and returns a copy, so the result doesn't depend on the
// sections vector staying alive.
std::optional<Row> SidebarMenus::RowFor(const std::string& id, const std::vector<Section>& sections) {
  for (const Section& section : sections) {
    for (const Row& row : section.rows) {
      if (row.id == id) return row;
      for (const Row& child : row.children) {
        if (child.id == id) return child;
      }
    }
  }
  return std::nullopt;
}

std::vector<MenuEntry> SidebarMenus::RowMenu(const Row& row, bool connected, const MenuTargets& targets) {
  // The row must carry a workspace, since it is dereferenced unchecked; session rows carry the one
  // they belong to.
  const v1::Workspace& w = *row.workspace;
  SidebarController* controller = &targets.controller;
  SidebarActions* actions = &targets.actions;
  std::vector<MenuEntry> out;
  out.push_back({w.pinned() ? "Unpin" : "Pin", connected, [actions, w] { actions->TogglePin(w); }});
  out.push_back(
      {w.has_archived_at() ? "Unarchive" : "Archive", connected, [actions, w] { actions->ToggleArchived(w); }});
  out.push_back({"Rename\u2026", connected, [actions, w] { actions->Rename(w); }});
  if (row.session) {
    out.push_back({"Hide Sessions", true, [controller, w] { controller->SetSessionsShown(w.id(), false); }});
  } else if (!row.children.empty()) {
    // Children stay listed while folded, so a nonzero folded_sessions picks the label and also the
    // value passed on: folded gives "Show Sessions" and true.
    bool show = row.folded_sessions != 0;
    out.push_back({show ? "Show Sessions" : "Hide Sessions", true,
                   [controller, w, show] { controller->SetSessionsShown(w.id(), show); }});
  }
  if (w.kind() != v1::WORKSPACE_KIND_CHECKOUT) {
    out.push_back({"Delete\u2026", connected, [actions, w] { actions->ConfirmDelete(w); }});
  }
  out.push_back({});
  out.push_back({"Copy Path", true, [copy = targets.copy, path = w.path()] {
                   if (copy) copy(path);
                 }});
  out.push_back({"Reveal in Sidebar", true, [controller, id = row.id] {
                   controller->Select(id, true);
                   controller->Reveal();
                 }});
  return out;
}

std::vector<MenuEntry> SidebarMenus::ProjectMenu(const v1::Project& project, const std::vector<std::string>& order,
                                                 bool connected, const MenuTargets& targets) {
  SidebarController* controller = &targets.controller;
  SidebarActions* actions = &targets.actions;
  const std::string id = project.id();
  // With order A, B, C, project A gets no upward target and C no downward one; an id missing from
  // the order gets neither, which disables both moves.
  std::optional<std::string> up = MoveTarget(id, true, order);
  std::optional<std::string> down = MoveTarget(id, false, order);
  std::vector<MenuEntry> out;
  out.push_back({"New Workspace", connected, [controller, id] {
                   // The callback is looked up when the entry runs, not when the menu is built,
                   // and an unset one does nothing.
                   if (controller->on_new_workspace) controller->on_new_workspace(id);
                 }});
  out.push_back({"Project Settings\u2026", connected, [controller, id] {
                   if (controller->on_project_settings) controller->on_project_settings(id);
                 }});
  out.push_back({});
  out.push_back({"Move Up", connected && up.has_value(), [actions, id, up] {
                   if (up) actions->DropProject(id, *up);
                 }});
  out.push_back({"Move Down", connected && down.has_value(), [actions, id, down] {
                   if (down) actions->DropProject(id, *down);
                 }});
  out.push_back({});
  out.push_back({"Copy Path", true, [copy = targets.copy, path = project.path()] {
                   if (copy) copy(path);
                 }});
  out.push_back({});
  out.push_back({"Remove Project\u2026", connected, [actions, project] { actions->ConfirmRemove(project); }});
  return out;
}

}  // namespace corvane::sidebar
