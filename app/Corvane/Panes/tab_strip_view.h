// TabStripView: the strip along the top of a pane: its tabs (agent glyph,
// title, status dot, and a trailing slot with the tab number, the close
// button or the unread count), the inline title editor, and the "+" and
// layout menu buttons.
//
//   TabStripView strip(&model, &state, pane);   // 30 pixels high
//
// A view over a TabStripModel and the DaemonState: it draws what they hold
// and turns every user action into one of the model's callbacks or rename
// operations; it edits no layout and calls no daemon. The views of tabs
// whose id stays are kept across changes of the tab list. Both must
// outlive the view. Main thread only.
#ifndef CORVANE_PANES_TAB_STRIP_VIEW_H_
#define CORVANE_PANES_TAB_STRIP_VIEW_H_

#include <QScrollArea>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/Corvane/Panes/tab_item_view.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/tab_strip_model.h"

namespace corvane::panes {

class TabStripView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 30;

  TabStripView(corvane::state::TabStripModel* model, const corvane::state::DaemonState* state,
               QWidget* parent = nullptr);
  ~TabStripView() override;

  // The view of tab id, or null.
  TabItemView* Tab(const std::string& id) const;
  QToolButton* NewTabButton() const { return new_tab_; }
  QToolButton* LayoutButton() const { return layout_; }
  // The area behind the tabs: a double click on it opens a new tab.
  QWidget* TabArea() const { return area_; }
  QScrollArea* Scroller() const { return scroller_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void SyncTabs();
  void Refresh();
  void Relayout();
  void RefreshButtons();
  // Scrolls the selected tab into view.
  void ShowSelected();

  corvane::state::TabStripModel* model_;
  const corvane::state::DaemonState* state_;
  QScrollArea* scroller_;
  QWidget* area_;
  QToolButton* new_tab_;
  QToolButton* layout_;
  std::map<std::string, TabItemView*> tabs_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_TAB_STRIP_VIEW_H_
