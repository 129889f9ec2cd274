// PaneLayoutMenu: the pop-up behind the chevron of every tab strip, with the
// split commands, then Equalize and Toggle Zoom. Built afresh from the
// shortcut table each time, so that a changed table shows at the next
// opening; an entry shows its key only while it is enabled. Choosing an
// item hands its command to perform; dismissing the menu hands nothing.
//
//   PaneLayoutMenu::Show([model](ShortcutId id) { model->on_layout(id); });
//
// Main thread only.
#ifndef CORVANE_PANES_PANE_LAYOUT_MENU_H_
#define CORVANE_PANES_PANE_LAYOUT_MENU_H_

#include <QAction>
#include <QMenu>
#include <functional>
#include <vector>

#include "app/Corvane/Shortcuts/shortcut_table.h"

namespace corvane::panes {

class PaneLayoutMenu {
 public:
  using Perform = std::function<void(corvane::shortcuts::ShortcutId)>;

  PaneLayoutMenu() = delete;

  // The items in order, a separator between groups.
  static const std::vector<std::vector<corvane::shortcuts::ShortcutId>>& Groups();

  // A new menu of the items (the caller owns it). Each item carries its
  // command's raw value as its data; triggering it runs Pick.
  static QMenu* Build(Perform perform, QWidget* parent = nullptr);

  // Builds the menu and pops it up at the pointer without waiting for it;
  // the menu deletes itself when it closes.
  static void Show(Perform perform);

  // The choice of item: perform with the command its data names. Nothing
  // when the data is not a string or not a command's raw value.
  static void Pick(const QAction& item, const Perform& perform);
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_PANE_LAYOUT_MENU_H_
