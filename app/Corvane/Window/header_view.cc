/*
 * Turns the selected workspace's title, crumbs, git marks and change counts into Qt labels.
 * HeaderView stores the title it is given and refreshes its labels from it in one place, Apply,
 * handing the crumbs to CrumbButton, which chooses between a styled line and a shortened plain one
 * by its width. Colours are worked out from the palette and written into labels, pixmaps and
 * markup, so each widget repeats that step when its palette changes. A click on the crumbs travels
 * back through on_click to on_crumb. DiffView stores no data and fills its labels as it is called.
 */
#include "app/Corvane/Window/header_view.h"

#include <QEvent>
#include <algorithm>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/Corvane/Panes/glyphs.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/Sidebar/sidebar_delegate.h"
#include "app/Corvane/State/plain_tip.h"
#include "app/Corvane/Window/chrome_appearance.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using corvane::panes::Glyphs;
using corvane::sidebar::MarkColor;
using corvane::sidebar::SidebarDelegate;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// QLabel's default format guesses whether a text is markup; names from outside must be shown as
// typed.
QLabel* PlainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QFont Sized(QFont font, qreal points, QFont::Weight weight = QFont::Normal) {
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

QFont Mono(qreal points) {
  QFont font(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(points);
  return font;
}

// In a toolbar a label's foreground is the button text, not the window
// text: the colour is given the role it is drawn with.
void SetColor(QLabel* label, const QColor& color) {
  label->setForegroundRole(QPalette::WindowText);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

// Covers the states for which CiMark gives a mark. CrumbMarkup draws the mark only when there is a
// colour, so a state added there needs a case here too.
std::optional<MarkColor> CiColor(const std::optional<v1::CIState>& ci) {
  if (!ci) return std::nullopt;
  switch (*ci) {
    case v1::CI_STATE_PENDING:
      return MarkColor::kOrange;
    case v1::CI_STATE_PASSING:
      return MarkColor::kGreen;
    case v1::CI_STATE_FAILING:
      return MarkColor::kRed;
    default:
      return std::nullopt;
  }
}

}  // namespace

QString CrumbMarkup(const std::vector<Crumb>& crumbs, const QPalette& palette) {
  QString out;
  for (size_t i = 0; i < crumbs.size(); ++i) {
    const Crumb& c = crumbs[i];
    if (i > 0) out += Q(kCrumbSeparator).toHtmlEscaped();
    const QString text = Q(c.text).toHtmlEscaped();
    if (c.current) {
      // The two-argument arg fills both places in one pass, so a "%1" inside a branch name stays
      // as it is.
      out += QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span>")
                 .arg(palette.color(QPalette::WindowText).name(), text);
    } else {
      out += text;
    }
    if (auto color = CiColor(c.ci)) {
      out += QStringLiteral("<span style=\"color:%1\">%2</span>")
                 .arg(SidebarDelegate::ColorOf(*color, palette).name(), Q(CiMark(c.ci)).toHtmlEscaped());
    }
    if (c.restack) {
      out += QStringLiteral(" <span style=\"color:%1\">\u27F3</span>")
                 .arg(SidebarDelegate::ColorOf(MarkColor::kOrange, palette).name());
    }
  }
  // Spaces are kept as typed (the separators and marks carry their own).
  return QStringLiteral("<span style=\"white-space:pre\">") + out + QStringLiteral("</span>");
}

CrumbButton::CrumbButton(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  // A QLabel takes no focus by default, and without it keyPressEvent would not be reached.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CrumbButton::SetCrumbs(const std::vector<Crumb>& crumbs) {
  crumbs_ = crumbs;
  line_ = Q(CrumbLine(crumbs));
  // The glyphs gather at the end of line_, while the markup puts each beside its crumb; the line
  // needs about the same room either way, which is what sizeHint measures.
  for (const Crumb& c : crumbs) {
    if (c.restack) line_ += QStringLiteral(" \u27F3");
  }
  updateGeometry();
  Fit();
}

// Measures line_, not the text on show: after shortening, QLabel's own hint would ask for the
// short text's width and the button could not grow back.
QSize CrumbButton::sizeHint() const {
  // The current crumb is semibold: a little more than the plain line.
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  return QSize(QFontMetrics(bold).horizontalAdvance(line_) + 2, fontMetrics().height());
}

// Lets a layout squeeze the button to the width of "#1 … #9", or to the whole line where that is
// shorter.
QSize CrumbButton::minimumSizeHint() const {
  return QSize(std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("#1 … #9"))),
               fontMetrics().height());
}

void CrumbButton::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

// The markup holds colours by value, so it goes stale with the palette; a new font changes the
// width the line needs.
void CrumbButton::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) Fit();
}

// Takes the parent's palette for the markup because Apply gives the button's own WindowText the
// secondary colour, which would leave the current crumb no brighter than the others.
void CrumbButton::Fit() {
  if (width() >= sizeHint().width()) {
    setTextFormat(Qt::RichText);
    // The current crumb takes the header's primary colour.
    setText(CrumbMarkup(crumbs_, parentWidget() ? parentWidget()->palette() : palette()));
  } else {
    // line_ isn't escaped, so it must go in as plain text.
    setTextFormat(Qt::PlainText);
    setText(fontMetrics().elidedText(line_, Qt::ElideMiddle, width()));
  }
}

void CrumbButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && on_click) on_click();
  QLabel::mouseReleaseEvent(event);
}

void CrumbButton::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CrumbButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && on_click) {
    on_click();
    return event->accept();
  }
  QLabel::keyPressEvent(event);
}

HeaderView::HeaderView(QWidget* parent) : QWidget(parent) {
  setMaximumWidth(kMaxWidth);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 4, 0);
  row->setSpacing(6);
  folder_ = new QLabel(this);
  folder_->setFixedSize(16, 16);
  folder_->setAccessibleName(QString());
  row->addWidget(folder_);
  title_label_ = new ElidedLabel(Qt::ElideRight, this);
  title_label_->setFont(Sized(font(), 13, QFont::DemiBold));
  row->addWidget(title_label_);
  row->addSpacing(2);
  project_label_ = PlainLabel(this);
  project_label_->setFont(Sized(font(), 11));
  row->addWidget(project_label_);
  crumb_ = new CrumbButton(this);
  crumb_->setFont(Mono(11));
  crumb_->setToolTip(QStringLiteral("Show or hide the inspector (%1)")
                         .arg(corvane::shortcuts::NativeChord(corvane::shortcuts::ShortcutId::kToggleInspector)));
  crumb_->setAccessibleDescription(QStringLiteral("Toggles the inspector"));
  // Reads on_crumb at the time of the click, so it may be set or replaced after construction.
  crumb_->on_click = [this] {
    if (on_crumb) on_crumb();
  };
  row->addWidget(crumb_);
  branch_icon_ = new QLabel(this);
  branch_icon_->setFixedSize(12, 12);
  branch_icon_->setAccessibleName(QStringLiteral("branch"));
  row->addWidget(branch_icon_);
  branch_label_ = new ElidedLabel(Qt::ElideMiddle, this);
  branch_label_->setFont(Mono(11));
  row->addWidget(branch_label_);
  row->addStretch(1);
  Apply();
}

void HeaderView::SetTitle(const std::optional<HeaderTitle>& title) {
  if (title == title_) return;
  title_ = title;
  Apply();
}

void HeaderView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) Apply();
}

void HeaderView::Apply() {
  const QColor secondary = SecondaryTextColor(palette(), false);
  const bool shown = title_.has_value();
  folder_->setVisible(shown);
  title_label_->setVisible(shown);
  // The test of shown comes first here and below because title_ must not be dereferenced when
  // empty.
  project_label_->setVisible(shown && title_->project.has_value());
  crumb_->setVisible(shown && !title_->crumbs.empty());
  const bool branch_shown = shown && title_->crumbs.empty() && !title_->branch.empty();
  branch_icon_->setVisible(branch_shown);
  branch_label_->setVisible(branch_shown);
  if (!shown) {
    setAccessibleName(QString());
    return;
  }
  folder_->setPixmap(Glyphs::Pixmap("folder", QSize(16, 16), secondary, devicePixelRatioF()));
  // Set before the minimum below, which is taken from the label's hint: a hint of 150 gives 150,
  // one of 320 gives 200.
  title_label_->SetFullText(Q(title_->title));
  // The title keeps its room; the detail gives way first.
  title_label_->setMinimumWidth(std::min(title_label_->sizeHint().width(), 200));
  SetColor(project_label_, secondary);
  if (title_->project) project_label_->setText(Q(*title_->project + " ›"));
  // Builds the name for the whole header, such as "Fix login, app, Stack: main, #12 ●" or
  // "fix-login, app, branch fix".
  QString spoken = Q(title_->title);
  if (title_->project) spoken += QStringLiteral(", ") + Q(*title_->project);
  if (!title_->crumbs.empty()) {
    // A changed colour makes the button run Fit on the crumbs it still holds; SetCrumbs then puts
    // the new ones in.
    SetColor(crumb_, secondary);
    crumb_->SetCrumbs(title_->crumbs);
    const QString crumbs_spoken = Q(SpokenCrumbs(title_->crumbs));
    crumb_->setAccessibleName(crumbs_spoken);
    spoken += QStringLiteral(", ") + crumbs_spoken;
  } else if (branch_shown) {
    branch_icon_->setPixmap(Glyphs::Pixmap("arrow.triangle.branch", QSize(12, 12), secondary, devicePixelRatioF()));
    SetColor(branch_label_, secondary);
    branch_label_->SetFullText(Q(title_->branch));
    spoken += QStringLiteral(", branch ") + Q(title_->branch);
  }
  setAccessibleName(spoken);
}

DiffView::DiffView(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(8);
  // The small size of the sidebar's and the inspector's counts: 11 of the
  // system's 13, whatever the desktop's own size.
  QFont digits = font();
  digits.setPointSizeF(font().pointSizeF() * 11.0 / 13.0);
  marks_ = PlainLabel(this);
  marks_->setFont(digits);
  row->addWidget(marks_);
  // One parent for the three counts, so a single call hides them, and one tooltip and one
  // accessible name serve them all.
  counts_ = new QWidget(this);
  auto* counts = new QHBoxLayout(counts_);
  counts->setContentsMargins(0, 0, 0, 0);
  counts->setSpacing(4);
  added_ = PlainLabel(counts_);
  removed_ = PlainLabel(counts_);
  files_ = PlainLabel(counts_);
  for (QLabel* l : {added_, removed_, files_}) {
    l->setFont(digits);
    counts->addWidget(l);
  }
  row->addWidget(counts_);
  Tint();
  Set(std::nullopt, corvane::sidebar::GitMarks(), {});
}

// Changes the palettes of the labels alone, so it does not bring the view's own changeEvent round
// again.
void DiffView::Tint() {
  SetColor(added_, SidebarDelegate::ColorOf(MarkColor::kGreen, palette()));
  SetColor(removed_, SidebarDelegate::ColorOf(MarkColor::kRed, palette()));
  SetColor(files_, SidebarDelegate::ColorOf(MarkColor::kTertiary, palette()));
}

void DiffView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The files' tertiary grey follows a dark chrome.
  if (event->type() == QEvent::PaletteChange) Tint();
}

void DiffView::Set(const std::optional<DiffSummary>& diff, const corvane::sidebar::GitMarks& git,
                   const std::string& tooltip) {
  marks_->setVisible(!git.IsEmpty());
  marks_->setText(SidebarDelegate::MarksText(git));
  marks_->setAccessibleName(Q(git.Spoken().value_or("")));
  // Without a diff the counts are only hidden; their old texts stay until the next diff overwrites
  // them.
  counts_->setVisible(diff.has_value());
  if (diff) {
    added_->setText(Q(diff->added));
    removed_->setText(Q(diff->removed));
    files_->setText(Q(diff->files));
    counts_->setToolTip(state::PlainTip(Q(tooltip)));
    counts_->setAccessibleName(Q(diff->Spoken()));
  }
}

}  // namespace corvane::window
