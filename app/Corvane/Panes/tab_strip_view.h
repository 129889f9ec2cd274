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

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/status_dot_style.h"
#include "app/Corvane/State/tab_strip_model.h"
#include "app/OrvikClient/Sources/pause_clock.h"

namespace corvane::panes {

class TabItemView;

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

  corvane::state::TabStripModel* model_;
  const corvane::state::DaemonState* state_;
  QScrollArea* scroller_;
  QWidget* area_;
  QToolButton* new_tab_;
  QToolButton* layout_;
  std::map<std::string, TabItemView*> tabs_;
};

// One tab. Built and kept by TabStripView.
class TabItemView : public QWidget {
  Q_OBJECT

 public:
  struct Facts {
    const corvane::v1::Session* session = nullptr;  // the mirror's, read during Update only
    bool connected = false;
    int unread = 0;
    bool selected = false;
    bool focused = false;
    bool editing = false;
    std::optional<int> number;
  };

  TabItemView(corvane::state::TabStripModel* model, std::string id, QWidget* parent);
  ~TabItemView() override;

  void Update(const corvane::v1::TabItem& tab, const Facts& facts);

  const std::string& id() const { return id_; }
  bool selected() const { return facts_.selected; }
  bool hovering() const { return hovering_; }
  corvane::state::TrailingSlot trailing() const { return trailing_; }
  // The parts, for the strip's tests and its accessibility.
  QString TitleText() const;
  QString GlyphName() const { return QString::fromStdString(glyph_name_); }
  bool DotShown() const;
  QLabel* TrailingLabel() const { return trailing_label_; }
  QToolButton* CloseButton() const { return close_; }
  QLineEdit* RenameField() const;

  // The data a drag of this tab carries: its id as plain text.
  QMimeData* DragData() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Field;
  class Dot;

  void ShowParts();
  void OpenField();
  void CloseField();

  corvane::state::TabStripModel* model_;
  std::string id_;
  corvane::v1::TabItem tab_;
  Facts facts_;
  std::string shown_;
  std::string placeholder_;
  std::string glyph_name_;
  bool claude_ = false;
  bool hovering_ = false;
  bool middle_pressed_ = false;
  std::optional<QPoint> press_at_;
  corvane::state::TrailingSlot trailing_ = corvane::state::TrailingSlot::kNothing;
  QLabel* glyph_;
  QLabel* title_;
  Dot* dot_;
  QWidget* slot_;
  QLabel* trailing_label_;
  QToolButton* close_;
  Field* field_ = nullptr;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_TAB_STRIP_VIEW_H_
