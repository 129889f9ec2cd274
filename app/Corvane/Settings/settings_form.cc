#include "app/Corvane/Settings/settings_form.h"

#include <QLabel>
#include <QPalette>
#include <algorithm>

namespace corvane::settings {

namespace {

// 11 points against a 13-point body: the same step down from
// whatever size the desktop's body text has.
constexpr double kFootnoteScale = 11.0 / 13.0;
const QColor kErrorRed(0xd7, 0x26, 0x1e);

void SetFootnote(QWidget* widget, const QColor& colour) {
  QFont font = widget->font();
  font.setPointSizeF(QFont().pointSizeF() * kFootnoteScale);
  widget->setFont(font);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

// A row's content column: the form measures it at the whole field width,
// but it is never wider than its maximum, so wrapped lines are measured
// there. (A widget's layout answers for it, not the widget.)
class RowColumn : public QVBoxLayout {
 public:
  RowColumn(QWidget* parent, int width) : QVBoxLayout(parent), width_(width) {}
  int heightForWidth(int width) const override { return QVBoxLayout::heightForWidth(std::min(width, width_)); }

 private:
  int width_;
};

}  // namespace

QFormLayout* NewSettingsForm(QWidget* pane) {
  auto* form = new QFormLayout(pane);
  form->setContentsMargins(24, 19, 24, 19);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  pane->setFixedWidth(kPaneWidth);
  pane->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  return form;
}

QVBoxLayout* AddSettingsRow(QFormLayout* form, const QString& label, int width, bool group) {
  QWidget* parent = form->parentWidget();
  auto* content = new QWidget(parent);
  content->setMaximumWidth(width);
  auto* column = new RowColumn(content, width);
  int top = group ? 11 : 1;
  column->setContentsMargins(0, top, 0, 1);
  column->setSpacing(4);
  auto* title = new QLabel(label, parent);
  title->setContentsMargins(0, top, 0, 1);
  form->addRow(title, content);
  return column;
}

void StyleFootnote(QWidget* widget) { SetFootnote(widget, widget->palette().color(QPalette::PlaceholderText)); }

void StyleFootnoteError(QWidget* widget) { SetFootnote(widget, kErrorRed); }

}  // namespace corvane::settings
