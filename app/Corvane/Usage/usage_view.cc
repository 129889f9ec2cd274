/*
 * Builds the usage window's content and keeps it in step with the model. Controls write only to
 * the model; its signals then come back to the Show methods, which redraw their part from the
 * model's present values, and a change of period or project also calls reload_. The scope menu
 * follows the projects of the daemon state in the same way. Because the texts wrap, each layout
 * request or resize also recomputes the minimum height for the current width.
 */
#include "app/Corvane/Usage/usage_view.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

#include "app/Vitrel/Core/visible_text.h"

namespace corvane::usage {

namespace {

constexpr int kTileCount = 6;

// Plain text keeps markup in names or messages from being rendered, which a QLabel would otherwise
// detect and do. Word wrap makes the label's height depend on its width, which is what
// MinimumHeightForWidth measures.
QLabel* Plain(QWidget* parent, bool secondary = false) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

void SetOptional(QLabel* label, const std::optional<std::string>& text) {
  label->setText(QString::fromStdString(text.value_or("")));
}

}  // namespace

std::vector<UsageProjectOption> UsageView::Projects(const state::DaemonState& state) {
  std::vector<UsageProjectOption> options;
  for (const auto& [id, project] : state.projects()) {
    options.push_back({project.id(), vitrel::VisibleText::Escape(project.name())});
  }
  // The C locale collates by code point alone, without numbers or case.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  QCollator collator(locale);
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Names that compare equal, such as "web" and "Web", keep the order of state.projects().
  std::stable_sort(options.begin(), options.end(), [&](const UsageProjectOption& a, const UsageProjectOption& b) {
    return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
  });
  return options;
}

UsageView::UsageView(UsageModel* model, state::DaemonState* state, std::function<void()> reload, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), reload_(std::move(reload)) {
  setMinimumSize(kMinimumSize);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  // The top bar.
  auto* bar = new QHBoxLayout;
  bar->setSpacing(12);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  choices_ = new QButtonGroup(this);
  choices_->setExclusive(true);
  const std::pair<Choice, const char*> names[] = {
      {Choice::kWeek, "This Week"}, {Choice::kMonth, "This Month"}, {Choice::kLastMonth, "Last Month"},
      {Choice::kCustom, "Custom\u2026"}};
  for (const auto& [choice, name] : names) {
    auto* button = new QPushButton(QString::fromUtf8(name), this);
    button->setCheckable(true);
    // The button's id is the Choice value itself; choice_button and the idClicked handler both
    // cast on that basis.
    choices_->addButton(button, static_cast<int>(choice));
    segments->addWidget(button);
  }
  bar->addLayout(segments);
  QDate today = QDate::currentDate();
  from_ = new QDateEdit(QDate(today.year(), today.month(), 1), this);
  from_->setAccessibleName(QStringLiteral("From"));
  from_->setCalendarPopup(true);
  to_label_ = new QLabel(QStringLiteral("to"), this);
  to_label_->setForegroundRole(QPalette::PlaceholderText);
  to_ = new QDateEdit(today, this);
  to_->setAccessibleName(QStringLiteral("To"));
  to_->setCalendarPopup(true);
  // Each date limits the other, so the range cannot be reversed. The dateChanged handlers below
  // keep the limits current, and since neither date can pass the other, moving a limit does not
  // move the other date.
  from_->setMaximumDate(to_->date());
  to_->setMinimumDate(from_->date());
  to_->setMaximumDate(QDate(9999, 12, 31));
  bar->addWidget(from_);
  bar->addWidget(to_label_);
  bar->addWidget(to_);
  bar->addStretch();
  spinner_ = new QProgressBar(this);
  // An empty range turns the bar into a busy indicator with no percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(48, 12);
  bar->addWidget(spinner_);
  scope_ = new QComboBox(this);
  scope_->setAccessibleName(QStringLiteral("Scope"));
  scope_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  bar->addWidget(scope_);
  column->addLayout(bar);

  error_ = Notice(&error_text_, QStyle::SP_MessageBoxCritical, QColor(Qt::red));
  column->addWidget(error_);
  banner_ = Notice(&banner_text_, QStyle::SP_MessageBoxWarning, QColor(0xff, 0x95, 0x00));
  column->addWidget(banner_);

  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(12);
  for (int i = 0; i < kTileCount; ++i) {
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("usage-tile"));
    frame->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the background and rounded corners off the labels inside the
    // frame.
    frame->setStyleSheet(QStringLiteral("#usage-tile { background: palette(alternate-base); border-radius: 8px; }"));
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(4);
    Tile tile{Plain(frame, true), Plain(frame), Plain(frame, true)};
    QFont value = tile.value->font();
    value.setPixelSize(24);
    value.setWeight(QFont::DemiBold);
    tile.value->setFont(value);
    QFont caption = tile.note->font();
    // Scales with the user's font: 13 points become 10.
    caption.setPointSizeF(caption.pointSizeF() * 10 / 13);
    tile.note->setFont(caption);
    stack->addWidget(tile.title);
    stack->addWidget(tile.value);
    stack->addWidget(tile.note);
    stack->addStretch();
    // Equal stretch gives the tiles equal widths; the top alignment leaves each only as tall as
    // its own text needs.
    tiles->addWidget(frame, 1, Qt::AlignTop);
    tiles_.push_back(tile);
  }
  column->addLayout(tiles);

  imported_ = Plain(this, true);
  column->addWidget(imported_);

  auto* section = new QVBoxLayout;
  section->setSpacing(6);
  auto* caption = Plain(this, true);
  caption->setText(QStringLiteral("Cost per agent · API-equivalent, list price"));
  section->addWidget(caption);
  chart_ = new UsageChart(this);
  section->addWidget(chart_);
  column->addLayout(section);

  // A holder of their own lets ShowReport replace the plan lines and hide them together without
  // touching the rest of the column.
  plans_ = new QWidget(this);
  plan_lines_ = new QVBoxLayout(plans_);
  plan_lines_->setContentsMargins(0, 0, 0, 0);
  plan_lines_->setSpacing(4);
  column->addWidget(plans_);

  table_ = new UsageTable(this);
  column->addWidget(table_, 1);

  connect(choices_, &QButtonGroup::idClicked, this, [this](int id) { Choose(static_cast<Choice>(id)); });
  connect(from_, &QDateEdit::dateChanged, this, [this](QDate date) {
    to_->setMinimumDate(date);
    ApplyCustom();
  });
  connect(to_, &QDateEdit::dateChanged, this, [this](QDate date) {
    from_->setMaximumDate(date);
    ApplyCustom();
  });
  // activated comes only from the user's pick, so setting the index in code does not write back to
  // the model. The entry's data is the project id, empty for "All Projects".
  connect(scope_, &QComboBox::activated, this,
          [this](int index) { model_->SetProjectID(scope_->itemData(index).toString().toStdString()); });

  connect(model_, &UsageModel::PeriodChanged, this, [this] {
    ShowPeriod();
    reload_();
  });
  connect(model_, &UsageModel::ProjectIDChanged, this, [this] {
    ShowScope();
    reload_();
  });
  connect(model_, &UsageModel::ReportChanged, this, &UsageView::ShowReport);
  connect(model_, &UsageModel::LoadingChanged, this, [this] { spinner_->setVisible(model_->loading()); });
  connect(model_, &UsageModel::ErrorChanged, this, &UsageView::ShowError);
  connect(state_, &state::DaemonState::ProjectsChanged, this, &UsageView::ShowProjects);

  // Signals tell only of later changes, so the present state is drawn once here. ShowProjects may
  // already call reload_ at this point, if it has to drop the model's project.
  ShowPeriod();
  ShowProjects();
  ShowReport();
  ShowError();
  spinner_->setVisible(model_->loading());
}

int UsageView::MinimumHeightForWidth(int width) const {
  // A width below the minimum is measured as the minimum: 500 gives the height needed at 720. The
  // result is at least 560.
  return std::max(kMinimumSize.height(), layout()->totalMinimumHeightForWidth(std::max(width, kMinimumSize.width())));
}

// A change of content asks for a new layout; a change of width does not.
bool UsageView::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) FitHeight();
  return QWidget::event(event);
}

void UsageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitHeight();
}

// Depends on the width and content, not on the height, so the resize it may cause works out the
// same minimum again and the process settles.
void UsageView::FitHeight() { setMinimumHeight(MinimumHeightForWidth(width())); }

// A reload asked for by the teardown would reach a half-destroyed view.
UsageView::~UsageView() {
  // Left to itself, Qt would drop these connections only in the QObject destructor, after this
  // class's members are gone.
  disconnect(model_, nullptr, this, nullptr);
  disconnect(state_, nullptr, this, nullptr);
}

// Returns the whole row, for the caller to show or hide, and hands out its label through text so
// that the wording can change later.
QWidget* UsageView::Notice(QLabel** text, QStyle::StandardPixmap icon, const QColor& tint) {
  auto* notice = new QWidget(this);
  auto* row = new QHBoxLayout(notice);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The style's symbol in one colour, whatever colours its own has.
  QPixmap pixmap = style()->standardIcon(icon).pixmap(16, 16);
  QPainter painter(&pixmap);
  // SourceIn keeps the icon's alpha and takes the colour from the fill: clear pixels stay clear,
  // and a half-transparent edge becomes half-transparent tint.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), tint);
  // The painter must let go of the pixmap before the label takes it.
  painter.end();
  auto* symbol = new QLabel(notice);
  symbol->setPixmap(pixmap);
  row->addWidget(symbol, 0, Qt::AlignTop);
  *text = Plain(notice);
  row->addWidget(*text, 1);
  return notice;
}

void UsageView::Choose(Choice choice) {
  switch (choice) {
    case Choice::kWeek:
      model_->SetPeriod(UsagePeriod::ThisWeek());
      break;
    case Choice::kMonth:
      model_->SetPeriod(UsagePeriod::ThisMonth());
      break;
    case Choice::kLastMonth:
      model_->SetPeriod(UsagePeriod::LastMonth());
      break;
    case Choice::kCustom:
      model_->SetPeriod(UsagePeriod::Custom(from_->date(), to_->date()));
      break;
  }
  // Drawn here as well as on PeriodChanged, so the buttons and date fields match the model even if
  // setting the same period emits nothing.
  ShowPeriod();
}

void UsageView::ApplyCustom() {
  // Under another period a changed date just stays in its field, to be used when Custom is next
  // chosen.
  if (model_->period().custom()) model_->SetPeriod(UsagePeriod::Custom(from_->date(), to_->date()));
}

void UsageView::ShowPeriod() {
  Choice choice = Choice::kCustom;
  switch (model_->period().kind) {
    case UsagePeriod::Kind::kThisWeek:
      choice = Choice::kWeek;
      break;
    case UsagePeriod::Kind::kThisMonth:
      choice = Choice::kMonth;
      break;
    case UsagePeriod::Kind::kLastMonth:
      choice = Choice::kLastMonth;
      break;
    case UsagePeriod::Kind::kCustom:
      break;
  }
  // setChecked emits no idClicked, so this does not lead back into Choose.
  choice_button(choice)->setChecked(true);
  bool custom = model_->period().custom();
  from_->setVisible(custom);
  to_label_->setVisible(custom);
  to_->setVisible(custom);
}

void UsageView::ShowProjects() {
  std::vector<UsageProjectOption> options = Projects(*state_);
  std::vector<std::string> ids;
  for (const UsageProjectOption& o : options) ids.push_back(o.id);
  // Compared in menu order, so a rename that moves a project counts as a change too. A rename that
  // moves nothing does not, but the menu below is rebuilt with the new name either way.
  bool ids_changed = ids != project_ids_;
  project_ids_ = ids;

  // Clearing and refilling moves the current index; blocking keeps those passing states from
  // anyone listening to the box.
  QSignalBlocker quiet(scope_);
  scope_->clear();
  scope_->addItem(QStringLiteral("All Projects"), QString());
  // The separator takes index 1, so two projects sit at 2 and 3. Entries are therefore found by
  // their data, not by position in the list.
  if (!options.empty()) scope_->insertSeparator(1);
  for (const UsageProjectOption& o : options) {
    scope_->addItem(QString::fromStdString(o.name), QString::fromStdString(o.id));
  }
  const std::string& selected = model_->project_id();
  // A selected project that is gone falls back to all projects, but only when the list has
  // changed. With "pweb" selected and no projects at the first call, both lists are empty and the
  // selection stays; a later list without "pweb" clears it.
  if (ids_changed && !selected.empty() && std::find(ids.begin(), ids.end(), selected) == ids.end()) {
    model_->SetProjectID("");  // reloads
    // ShowScope is left to the ProjectIDChanged handler, which the line above sets off.
    return;
  }
  ShowScope();
}

void UsageView::ShowScope() {
  QSignalBlocker quiet(scope_);
  int index = scope_->findData(QString::fromStdString(model_->project_id()));
  // An id missing from the menu gives -1 and shows as the first entry, "All Projects"; the model's
  // id is left as it is.
  scope_->setCurrentIndex(index < 0 ? 0 : index);
}

void UsageView::ShowError() {
  SetOptional(error_text_, model_->error());
  error_->setVisible(model_->error().has_value());
}

void UsageView::ShowReport() {
  std::optional<std::string> banner = model_->Banner();
  SetOptional(banner_text_, banner);
  banner_->setVisible(banner.has_value());

  std::vector<UsageTile> tiles = model_->Tiles();
  // Stops at the shorter list: further tiles from the model are not shown, and frames without one
  // keep their last text.
  for (size_t i = 0; i < tiles_.size() && i < tiles.size(); ++i) {
    tiles_[i].title->setText(QString::fromStdString(tiles[i].title));
    tiles_[i].value->setText(QString::fromStdString(tiles[i].value));
    SetOptional(tiles_[i].note, tiles[i].note);
    tiles_[i].note->setVisible(tiles[i].note.has_value());
  }

  std::optional<std::string> imported = model_->ImportedNote();
  SetOptional(imported_, imported);
  imported_->setVisible(imported.has_value());

  chart_->Show(model_->Bars(), model_->PRLine());

  while (QLayoutItem* item = plan_lines_->takeAt(0)) {
    // takeAt hands the item over, and deleting a layout item does not delete its widget, so both
    // go here. The widget comes first because it is reached through the item.
    delete item->widget();
    delete item;
  }
  std::vector<std::string> lines = model_->PlanLines();
  for (const std::string& line : lines) {
    QLabel* label = Plain(plans_);
    label->setText(QString::fromStdString(line));
    plan_lines_->addWidget(label);
  }
  plans_->setVisible(!lines.empty());

  table_->Show(model_->Rows());
}

std::vector<UsageTile> UsageView::shown_tiles() const {
  std::vector<UsageTile> out;
  for (const Tile& t : tiles_) {
    std::optional<std::string> note;
    // isHidden is true only for a label that was itself hidden, whereas isVisible would also be
    // false for every label of a window not yet shown. This is how a missing note is told from an
    // empty one.
    if (!t.note->isHidden()) note = t.note->text().toStdString();
    out.push_back({t.title->text().toStdString(), t.value->text().toStdString(), note});
  }
  return out;
}

QStringList UsageView::plan_lines() const {
  QStringList out;
  for (int i = 0; i < plan_lines_->count(); ++i) {
    // An item without a widget gives null, which the cast passes on, so it is skipped.
    if (auto* label = qobject_cast<QLabel*>(plan_lines_->itemAt(i)->widget())) out << label->text();
  }
  return out;
}

}  // namespace corvane::usage
