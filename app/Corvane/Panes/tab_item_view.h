// TabItemView: one tab of a tab strip: agent glyph, title, status dot and
// trailing slot (tab number, close button or unread count), or the title
// editor while the tab's title is being edited. A click selects, a double
// click opens the editor, a middle click closes; a drag carries the tab's
// id, and a tab dropped on it moves there. Every action goes to the model.
//
//   auto* tab = new TabItemView(&model, item.id(), area);
//   tab->Update(item, facts);   // after every change of what it shows
//
// Built and kept by TabStripView; the model must outlive it. Accessibility
// sees one page tab, named with its spoken label, selected or not. Main
// thread only.
#ifndef CORVANE_PANES_TAB_ITEM_VIEW_H_
#define CORVANE_PANES_TAB_ITEM_VIEW_H_

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/Corvane/State/status_dot_style.h"
#include "app/Corvane/State/tab_strip_model.h"
#include "corvane/v1/layout.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::panes {

class TabItemView : public QWidget {
  Q_OBJECT

 public:
  // What the strip knows of the tab at this moment.
  struct Facts {
    const corvane::v1::Session* session = nullptr;  // the mirror's, read during Update only
    bool connected = false;
    int unread = 0;
    bool selected = false;
    bool focused = false;
    bool editing = false;
    std::optional<int> number;
    std::string shown;  // the title to show, escaped; empty: the tab's own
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
  void changeEvent(QEvent* event) override;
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
  QToolButton* close_ = nullptr;
  Field* field_ = nullptr;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_TAB_ITEM_VIEW_H_
