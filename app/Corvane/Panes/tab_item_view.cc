/*
 * Builds one tab as a row of child widgets and turns mouse, key and drop events into calls on the
 * shared model. Update copies the strip's facts and the texts derived from them into members;
 * ShowParts then sets fonts, colours and visibility from those members alone, so hover and palette
 * changes can run it again without the session. Selecting, closing or renaming changes nothing
 * here directly: the tab looks different once the strip calls Update with new facts. The title
 * editor exists only between OpenField and CloseField, which Update calls when the editing fact
 * flips.
 */
#include "app/Corvane/Panes/tab_item_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/Corvane/Panes/glyphs.h"
#include "app/Corvane/Panes/strip_chrome.h"
#include "app/Corvane/Shortcuts/linux_keys.h"

namespace corvane::panes {

namespace v1 = corvane::v1;
using corvane::shortcuts::ShortcutId;
using corvane::state::DotColor;
using corvane::state::TabStripModel;
using corvane::state::TrailingSlot;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
bool DarkPalette(const QWidget* w) { return w->palette().color(QPalette::Window).lightness() < 128; }

QColor ClaudeTint(const QWidget* w) { return DarkPalette(w) ? QColor(0xd9, 0x77, 0x57) : QColor(0xbb, 0x5a, 0x38); }

QColor DotColorOf(DotColor color, const QWidget* w) {
  switch (color) {
    case DotColor::kRed:
      return QColor(0xe5, 0x48, 0x4d);
    case DotColor::kOrange:
      return QColor(0xf5, 0x9e, 0x0b);
    case DotColor::kAccent:
      return w->palette().color(QPalette::Highlight);
    case DotColor::kGreen:
      return QColor(0x30, 0xa4, 0x6c);
    case DotColor::kSecondary:
      return SecondaryColor(w);
    case DotColor::kTertiary:
      break;
  }
  // kTertiary breaks out of the switch to end here, as would a value outside the enum.
  return FadedColor(PrimaryColor(w), 0.3);
}

// One line cut at the end with an ellipsis; text() stays whole.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The ignored width lets the layout give the label whatever is left, however long the title.
    // With the zero minimum width below, a long title is cut and never widens the tab.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  QSize minimumSizeHint() const override { return QSize(0, fontMetrics().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // foregroundRole is normally WindowText, the role ShowParts sets on the title's palette.
    // Painting with another role would lose the selected and unselected colours.
    p.setPen(palette().color(foregroundRole()));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

// A tab is one accessibility element that says whether it is selected.
class TabAccessible : public QAccessibleWidget {
 public:
  explicit TabAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::PageTab) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    // The cast holds because the factory below builds this interface only for objects that Qt
    // reports under the TabItemView class name. The flag is read from the tab at each query, so
    // nothing has to be kept in step.
    s.selected = static_cast<const TabItemView*>(widget())->selected();
    return s;
  }
};

// Qt passes the class name with its namespaces, so the string must change along with the class or
// namespace. A null result leaves the object to Qt's other factories.
QAccessibleInterface* TabAccessibleFactory(const QString& key, QObject* object) {
  if (key == QLatin1String("corvane::panes::TabItemView") && object->isWidgetType()) {
    return new TabAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

}  // namespace

// The title editor, bound to the model's draft.
class TabItemView::Field : public QLineEdit {
 public:
  Field(TabStripModel* model, std::string id, const std::string& placeholder, QWidget* parent)
      : QLineEdit(parent), model_(model), id_(std::move(id)) {
    setFrame(false);
    setPlaceholderText(Q(placeholder));
    setAccessibleName(QStringLiteral("Tab Title"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // textEdited fires for the user's typing but not for setText, so a draft written into the
    // field by the next connection is not sent back to the model.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { model_->SetDraft(text.toStdString()); });
    connect(model_, &TabStripModel::DraftChanged, this, [this] {
      const QString draft = Q(model_->draft());
      // setText moves the cursor to the end. Skipping it when the texts agree keeps the cursor in
      // place while the user types in the middle of the title.
      if (text() != draft) setText(draft);
    });
  }

  // The field has just been shown with the tab's shown title.
  void Start(const std::string& shown) {
    // The model's draft is set first and the field filled from it, so both begin with the same
    // text.
    model_->StartDraft(shown);
    setText(Q(model_->draft()));
    selectAll();
    setFocus(Qt::OtherFocusReason);
    // The model gets a way to ask whether this field has the focus. The returned handle is held
    // for as long as the edit runs, and Stop releases it.
    check_ = model_->WatchFocus(id_, [this] { return hasFocus(); });
  }

  // The edit has closed: the field does nothing more.
  void Stop() {
    // The field outlives its edit until the event loop deletes it. From here on, key and focus
    // events get plain line edit behaviour and the model's draft no longer reaches it.
    stopped_ = true;
    check_.reset();
    disconnect(model_, nullptr, this, nullptr);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (stopped_) return QLineEdit::keyPressEvent(event);
    // Committing or cancelling can lead to an Update that closes this field, so the calls that
    // follow use local copies and not the members.
    TabStripModel* model = model_;
    const std::string id = id_;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      model->CommitRename(id, model->draft());
      model->on_editing_done();
      return;
    }
    if (event->key() == Qt::Key_Escape) {
      // Escape is swallowed in either case, but it cancels only while the model still names this
      // tab as the one being edited.
      if (model->editing() == id) {
        model->CancelRename();
        model->on_editing_done();
      }
      return;
    }
    QLineEdit::keyPressEvent(event);
  }

  void focusInEvent(QFocusEvent* event) override {
    had_focus_ = true;
    QLineEdit::focusInEvent(event);
  }

  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    // A context menu or another window taking the keyboard for a moment
    // does not end the edit.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
    // Losing the focus commits the draft, but only if the field has had the focus and its edit is
    // still open.
    if (stopped_ || !had_focus_) return;
    model_->CommitRename(id_, model_->draft());
  }

 private:
  TabStripModel* model_;
  std::string id_;
  std::unique_ptr<corvane::orvikclient::Pause> check_;
  bool had_focus_ = false;
  bool stopped_ = false;
};

class TabItemView::Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
  void SetColor(const QColor& color) {
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(0, 0, Glyphs::Pixmap("circle.fill", size(), color_, devicePixelRatioF()));
  }

 private:
  QColor color_;
};

TabItemView::TabItemView(TabStripModel* model, std::string id, QWidget* parent)
    : QWidget(parent), model_(model), id_(std::move(id)) {
  // A static initialiser runs once per process, so the factory is installed with the first tab and
  // not again for later ones.
  static const bool accessible = [] {
    QAccessible::installFactory(TabAccessibleFactory);
    return true;
  }();
  (void)accessible;
  setAcceptDrops(true);
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 6, 0);
  row->setSpacing(6);
  glyph_ = new QLabel(this);
  glyph_->setFixedSize(16, 16);
  title_ = new ElidedLabel(this);
  dot_ = new Dot(this);
  slot_ = new QWidget(this);
  // The minimum size keeps the slot's place when it shows neither label nor button. The button is
  // also 16 by 16, so the title does not shift when it appears on hover.
  slot_->setMinimumSize(16, 16);
  auto* slot_row = new QHBoxLayout(slot_);
  slot_row->setContentsMargins(0, 0, 0, 0);
  slot_row->setSpacing(0);
  trailing_label_ = new QLabel(slot_);
  trailing_label_->setAlignment(Qt::AlignCenter);
  close_ = new PlatterButton(4, slot_);
  close_->setFixedSize(16, 16);
  close_->setIconSize(QSize(8, 8));
  close_->setToolTip(QStringLiteral("Close Tab"));
  close_->setAccessibleName(QStringLiteral("Close Tab"));
  connect(close_, &QToolButton::clicked, this, [this] { model_->on_close(id_); });
  slot_row->addWidget(trailing_label_);
  slot_row->addWidget(close_);
  // OpenField inserts the editor at index 1, the title's place, so a widget added before the title
  // means changing that index too.
  row->addWidget(glyph_);
  row->addWidget(title_, 1);
  row->addWidget(dot_);
  row->addWidget(slot_);
}

TabItemView::~TabItemView() = default;

QString TabItemView::TitleText() const { return title_->text(); }
// Asks whether the dot was hidden explicitly, so the answer holds even while the tab's window is
// not on screen.
bool TabItemView::DotShown() const { return !dot_->isHidden(); }
QLineEdit* TabItemView::RenameField() const { return field_; }

// The caller owns the returned object; mouseMoveEvent hands it to QDrag, which takes it over.
QMimeData* TabItemView::DragData() const {
  auto* data = new QMimeData;
  data->setText(Q(id_));
  return data;
}

void TabItemView::Update(const v1::TabItem& tab, const Facts& facts) {
  tab_ = tab;
  facts_ = facts;
  facts_.session = nullptr;  // the mirror's entry is not ours to keep
  // From here the session is read through the parameter, since the stored copy's pointer is null.
  // Whatever later repaints need from it is kept as plain values, such as the glyph name and the
  // claude flag.
  shown_ = facts.shown.empty() ? corvane::state::ShownTitle(tab, facts.session) : facts.shown;
  placeholder_ = corvane::state::PlaceholderTitle(facts.session);
  glyph_name_ = corvane::state::AgentGlyph(facts.session);
  claude_ = facts.session && facts.session->agent_kind() == "claude";
  setAccessibleName(Q(corvane::state::SpokenLabel(shown_, facts.session, facts.connected)));

  title_->setText(Q(shown_));
  // Hidden unless there is a session whose style is filled. This comes before ShowParts, which
  // hides the dot again during an edit.
  dot_->setHidden(true);
  if (facts.session) {
    const corvane::state::DotStyle style = corvane::state::StatusDotStyle(
        corvane::state::SessionSeverity(*facts.session), facts.session->status(), facts.connected);
    if (style.filled) {
      dot_->SetColor(DotColorOf(style.color, this));
      dot_->setHidden(false);
    }
  }
  ShowParts();
  // Only a change of the editing fact opens or closes the editor. A further Update during an edit
  // leaves the field, its cursor and its selection alone.
  if (facts.editing && !field_) {
    OpenField();
  } else if (!facts.editing && field_) {
    CloseField();
  }
  update();
}

// The title's and the slot's colours are set on them: taken again when the
// chrome goes dark or light.
void TabItemView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Not before the first Update has given the parts their content.
  if (event->type() == QEvent::PaletteChange && close_ != nullptr && !glyph_name_.empty()) ShowParts();
}

void TabItemView::ShowParts() {
  // Both are checked because Update calls ShowParts before OpenField has made the field.
  const bool editing = field_ != nullptr || facts_.editing;
  const QColor primary = PrimaryColor(this);
  const QColor tint = claude_ ? ClaudeTint(this) : primary;
  // The Claude tint shows only on a selected tab; an unselected one is grey like the others.
  glyph_->setPixmap(
      Glyphs::Pixmap(glyph_name_, QSize(16, 16), facts_.selected ? tint : SecondaryColor(this), devicePixelRatioF()));
  title_->setFont(PixelFont(this, 12, facts_.selected ? QFont::Medium : QFont::Normal));
  QPalette title_palette = title_->palette();
  title_palette.setColor(QPalette::WindowText, facts_.selected ? primary : SecondaryColor(this));
  title_->setPalette(title_palette);

  trailing_ = corvane::state::Trailing(facts_.number.has_value(), hovering_, facts_.selected, facts_.unread);
  trailing_label_->setFont(PixelFont(this, 11, QFont::Normal));
  QPalette slot_palette = trailing_label_->palette();
  slot_palette.setColor(QPalette::WindowText, SecondaryColor(this));
  trailing_label_->setPalette(slot_palette);
  switch (trailing_) {
    case TrailingSlot::kNumber: {
      // Tab numbers start at 1 and the slots at 0, so number 3 takes TabSlots()[2]. The number
      // must be set and lie within the slots.
      const ShortcutId slot = corvane::shortcuts::TabSlots()[static_cast<size_t>(*facts_.number - 1)];
      trailing_label_->setText(corvane::shortcuts::NativeChord(slot));
      trailing_label_->setAccessibleName(QString());
      break;
    }
    case TrailingSlot::kUnread:
      trailing_label_->setText(QString::number(facts_.unread));
      // The label shows just the count, so a screen reader is given the meaning as well: 3 is read
      // as "3 unread".
      trailing_label_->setAccessibleName(QString::number(facts_.unread) + QStringLiteral(" unread"));
      break;
    case TrailingSlot::kClose:
    case TrailingSlot::kNothing:
      trailing_label_->clear();
      trailing_label_->setAccessibleName(QString());
      break;
  }
  trailing_label_->setVisible(trailing_ == TrailingSlot::kNumber || trailing_ == TrailingSlot::kUnread);
  close_->setIcon(Glyphs::Icon("xmark", SecondaryColor(this), QSize(8, 8)));
  close_->setVisible(trailing_ == TrailingSlot::kClose);

  title_->setVisible(!editing);
  slot_->setVisible(!editing);
  if (editing) dot_->setHidden(true);
}

void TabItemView::OpenField() {
  field_ = new Field(model_, id_, placeholder_, this);
  field_->setFont(PixelFont(this, 12, QFont::Normal));
  static_cast<QHBoxLayout*>(layout())->insertWidget(1, field_, 1);
  // field_ is already set, so this hides the title and slot before the editor appears in their
  // place. The field is shown before Start, which asks for the focus.
  ShowParts();
  field_->show();
  field_->Start(shown_);
}

void TabItemView::CloseField() {
  Field* field = field_;
  // Cleared first, so that ShowParts below sees no field and anything called on the way does not
  // find the closing one.
  field_ = nullptr;
  // Must come before hide: hiding a focused field sends it a focus-out event, which would
  // otherwise go on to CommitRename, even after Escape.
  field->Stop();
  field->hide();
  // Maybe inside one of the field's own key events.
  field->deleteLater();
  ShowParts();
}

void TabItemView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor primary = PrimaryColor(this);
  const QRect area = rect().adjusted(0, 0, 0, -1);  // the strip's bottom line stays visible
  if (facts_.selected) {
    p.fillRect(area, FadedColor(primary, 0.06));
    p.fillRect(QRect(0, 0, width(), 2), FadedColor(primary, facts_.focused ? 0.65 : 0.30));
  } else if (hovering_) {
    p.fillRect(area, FadedColor(primary, 0.035));
  }
}

void TabItemView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    // Only noted here, as the close waits for the release. Returning without the base class keeps
    // the event accepted, so the release comes to this tab and not to its parent.
    middle_pressed_ = true;
    return;
  }
  if (event->button() == Qt::LeftButton) {
    press_at_ = event->position().toPoint();
    model_->on_select(id_);
    return;
  }
  QWidget::mousePressEvent(event);
}

void TabItemView::mouseMoveEvent(QMouseEvent* event) {
  if (!press_at_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  // The distance is horizontal plus vertical: from (10, 5) to (14, 9) is 8, too short for a start
  // distance of 10, while (15, 10) makes 10 and starts the drag.
  if ((event->position().toPoint() - *press_at_).manhattanLength() < QApplication::startDragDistance()) return;
  // Cleared before exec, which blocks until the drop, so that no later move starts a second drag
  // from the same press.
  press_at_.reset();
  auto* drag = new QDrag(this);
  drag->setMimeData(DragData());
  drag->exec(Qt::MoveAction);
}

void TabItemView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    // Closes only if the press began on this tab and the button comes up inside it; moving off
    // before the release calls the close off. The flag is reset before on_close, after which no
    // member is touched.
    const bool inside = middle_pressed_ && rect().contains(event->position().toPoint());
    middle_pressed_ = false;
    if (inside) model_->on_close(id_);
    return;
  }
  if (event->button() == Qt::LeftButton) press_at_.reset();
  QWidget::mouseReleaseEvent(event);
}

void TabItemView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // Each click of a double click selects, then the editor opens.
  const std::string id = id_;
  TabStripModel* model = model_;
  model->on_select(id);
  model->BeginRename(id);
}

void TabItemView::enterEvent(QEnterEvent*) {
  hovering_ = true;
  // Hovering is one of the inputs that choose the trailing slot, so the parts are set again;
  // update then repaints the background.
  ShowParts();
  update();
}

void TabItemView::leaveEvent(QEvent*) {
  hovering_ = false;
  ShowParts();
  update();
}

void TabItemView::dragEnterEvent(QDragEnterEvent* event) {
  // Any text is accepted while hovering. Whether it names a tab that can move here is settled by
  // the model's Drop when it is let go.
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void TabItemView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void TabItemView::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasText()) return event->ignore();
  // The dragged id goes in as a list of one, with this tab as the target. A false result rejects
  // the drop, so the drag source sees that nothing was moved.
  if (model_->Drop(id_, {event->mimeData()->text().toStdString()})) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

}  // namespace corvane::panes
