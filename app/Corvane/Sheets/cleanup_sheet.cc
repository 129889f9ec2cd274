/*
 * Shows a CleanupModel as a list of checkbox rows and turns clicks into calls on it. The model
 * holds the data; each Changed signal leads to Sync, which rebuilds the rows and sets the error
 * line, spinner and buttons from the model's current state. The first show event starts the load,
 * and ticking a box goes back to the model, whose change redraws the list. The button and the
 * confirm shortcut both end in Archive, where started_ admits one run at a time and whose
 * continuation decides whether the sheet closes.
 */
#include "app/Corvane/Sheets/cleanup_sheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/Corvane/Sheets/sheet_parts.h"
#include "app/Corvane/Shortcuts/linux_keys.h"

namespace corvane::sheets {

namespace v1 = corvane::v1;

namespace {

constexpr int kWidth = 480;
// A longer list scrolls inside this height instead of growing the sheet.
constexpr int kListMaximum = 320;

// Plain text format keeps titles and error messages from being read as markup. red wins over
// secondary when both are set, and small scales the font by 11/13, so 13 points become 11.
QLabel* Line(const QString& text, bool secondary, bool red = false, bool small = false) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  if (small) {
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 11.0 / 13.0);
    label->setFont(f);
  }
  QPalette p = label->palette();
  if (red) p.setColor(QPalette::WindowText, QColor(0xe5, 0x48, 0x4d));
  else if (secondary) p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
  label->setPalette(p);
  return label;
}

}  // namespace

// Any action other than REMOVE reads as Archive.
std::string CleanupSheet::Detail(const CleanupModel::Candidate& c, const QDateTime& now) {
  return std::string(c.action == v1::CLEANUP_ACTION_REMOVE ? "Remove" : "Archive") + " \u00b7 " + c.project +
         " \u00b7 #" + std::to_string(c.number) + " \u00b7 " + CleanupModel::AgeText(c.finished_at, c.closed, now);
}

CleanupSheet::CleanupSheet(std::shared_ptr<CleanupModel> model, state::ForgeCommands* forge,
                           state::CleanupCommands* cleanup, std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), forge_(forge), cleanup_(cleanup), close_(std::move(close)) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addWidget(new SheetHeader(QStringLiteral("Sync PRs and Clean Up"), QString()));

  content_ = new QWidget;
  content_layout_ = new QVBoxLayout(content_);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  content_layout_->setSpacing(8);
  auto* scroll = new QScrollArea;
  // Lets the content widget follow the viewport's size as Sync changes the number of rows.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(kListMaximum);
  scroll->setWidget(content_);
  column->addWidget(scroll);

  error_ = Line(QString(), false, true);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  spinner_ = new MiniSpinner;
  buttons->addWidget(spinner_);
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  clean_up_ = new QPushButton(QStringLiteral("Clean Up"));
  clean_up_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(clean_up_);
  column->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (close_) close_();
  });
  connect(clean_up_, &QPushButton::clicked, this, &CleanupSheet::Archive);
  confirm_ = new SecondShortcut(this, [this] { Archive(); });

  // The sheet is the receiver, so the connection ends with it even if others still share the
  // model. The direct Sync call is needed because Changed reports only changes, and the model may
  // already hold rows.
  connect(model_.get(), &CleanupModel::Changed, this, &CleanupSheet::Sync);
  Sync();
}

void CleanupSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown more than once; only the first time loads.
  if (loading_started_) return;
  loading_started_ = true;
  model_->Load(forge_);
}

void CleanupSheet::Archive() {
  // started_ stays set until the continuation below has run, which can be later than the moment
  // the model itself is ready for another run.
  if (started_ || !model_->CanArchive()) return;
  started_ = true;
  // close may destroy the sheet, so the continuation carries its own copies of the model and the
  // close function and reaches the sheet only through the guarded pointer.
  QPointer<CleanupSheet> self(this);
  std::shared_ptr<CleanupModel> model = model_;
  std::function<void()> close = close_;
  model_->Archive(cleanup_).then(this, [self, model, close](std::optional<CleanupModel::Failures> failures) {
    if (self) self->started_ = false;
    // No value means the run was refused and a non-empty map means something failed; both leave
    // the sheet open, as does a note the user has yet to read.
    if (failures && failures->empty() && !model->HasNotes() && close) close();
  });
}

void CleanupSheet::Sync() {
  const CleanupModel& m = *model_;
  // Emptied before the rows are deleted, so that boxes_ holds no dangling pointers.
  boxes_.clear();
  while (QLayoutItem* item = content_layout_->takeAt(0)) {
    // A layout item does not own its widget, so both are deleted. The trailing stretch has no
    // widget.
    if (QWidget* w = item->widget()) delete w;
    delete item;
  }
  // Tested first, so a reload hides the old rows. A failed load with no rows reaches the last
  // branch, which then adds none and leaves the error line to speak.
  if (m.loading()) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new MiniSpinner);
    line->addWidget(Line(QStringLiteral("Checking pull requests\u2026"), true), 1);
    content_layout_->addWidget(row);
  } else if (m.candidates().empty() && m.loaded() && !m.error()) {
    content_layout_->addWidget(Line(QStringLiteral("Nothing to clean up."), true));
  } else {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const CleanupModel::Candidate& c : m.candidates()) {
      auto* row = new QWidget;
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      auto* box = new QCheckBox;
      // Set before toggled is connected; otherwise each rebuild would report ticks back to the
      // model.
      box->setChecked(c.ticked);
      box->setEnabled(!m.archiving() && !c.note);
      box->setAccessibleName(QString::fromStdString(c.title));
      const std::string id = c.workspace_id;
      // The id is captured by value because the candidate may be gone when the box is clicked. The
      // queued call targets the sheet, since the rebuild deletes the box.
      connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
        // Rebuilt after the click is done with the box.
        QMetaObject::invokeMethod(this, [this, id, on] { model_->SetTicked(on, id); }, Qt::QueuedConnection);
      });
      line->addWidget(box, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(Line(QString::fromStdString(c.title), false));
      texts->addWidget(Line(QString::fromStdString(Detail(c, now)), true, false, true));
      if (c.note) texts->addWidget(Line(QString::fromStdString(*c.note), true, false, true));
      if (c.failure) texts->addWidget(Line(QString::fromStdString(*c.failure), false, true, true));
      line->addLayout(texts, 1);
      content_layout_->addWidget(row);
      boxes_.push_back(box);
    }
  }
  content_layout_->addStretch(1);
  error_->setVisible(m.error().has_value());
  error_->setText(QString::fromStdString(m.error().value_or("")));
  spinner_->setVisible(m.archiving());
  cancel_->setEnabled(!m.archiving());
  clean_up_->setEnabled(m.CanArchive());
  // The shortcut follows the same condition as the button, so the keyboard cannot start what the
  // button refuses.
  confirm_->SetDisabled(!m.CanArchive());
}

}  // namespace corvane::sheets
