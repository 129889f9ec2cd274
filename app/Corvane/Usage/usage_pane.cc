/*
 * Builds the pane once, then keeps it in step with two models by re-reading them. A click or flip
 * only sends a request; the models' signals then lead to ShowPrices or ShowDaily, which set the
 * widgets from the models' current values. Plan fields work on the settings model directly.
 * AddPlan must run before the rest of the constructor, since its first call creates the form that
 * the price row joins.
 */
#include "app/Corvane/Usage/usage_pane.h"

#include <QHBoxLayout>

#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/Settings/settings_form.h"

namespace corvane::usage {

namespace {

const std::string kDaily = "pricing.auto_update";

}  // namespace

UsagePane::UsagePane(settings::SettingsModel* model, PricesModel* prices, QWidget* parent)
    : QWidget(parent), model_(model), prices_(prices) {
  AddPlan(QStringLiteral("Claude Code"), "plans.claude.name", "plans.claude.price", false);
  AddPlan(QStringLiteral("Codex"), "plans.codex.name", "plans.codex.price", true);

  auto* form = static_cast<QFormLayout*>(layout());
  QVBoxLayout* row = settings::AddSettingsRow(form, QStringLiteral("Prices:"), settings::kRowWidth, /*group=*/true);
  status_ = new QLabel(this);
  // Plain text keeps a "<" in a message from being taken for markup, which a QLabel would
  // otherwise guess at.
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  row->addWidget(status_);
  error_ = new QLabel(this);
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  settings::StyleFootnoteError(error_);
  row->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  update_ = new QPushButton(QStringLiteral("Update Prices"), this);
  spinner_ = new QProgressBar(this);
  spinner_->setRange(0, 0);  // indeterminate
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(48, 12);
  buttons->addWidget(update_);
  buttons->addWidget(spinner_);
  buttons->addStretch();
  row->addLayout(buttons);

  daily_ = new settings::SettingsSwitch(QStringLiteral("Update prices daily"), this);
  row->addWidget(daily_);
  row->addWidget(new settings::SettingNote(
      model_, kDaily,
      QStringLiteral("Downloads LiteLLM's public price list from GitHub. Nothing about you or your usage is sent."),
      this));

  // Not awaited: the answers reach the pane through the models.
  connect(update_, &QPushButton::clicked, this, [this] { (void)prices_->Update(); });
  connect(daily_, &settings::SettingsSwitch::Flipped, this,
          [this](bool on) { (void)model_->Set(kDaily, on ? "true" : "false"); });
  connect(prices_, &PricesModel::StatusChanged, this, &UsagePane::ShowPrices);
  connect(prices_, &PricesModel::UpdatingChanged, this, &UsagePane::ShowPrices);
  connect(prices_, &PricesModel::ErrorChanged, this, &UsagePane::ShowPrices);
  connect(model_, &settings::SettingsModel::Changed, this, &UsagePane::ShowDaily);
  // The signals report only later changes, so the first state is read here.
  ShowPrices();
  ShowDaily();
}

// The fields commit as they go, and the model's notices must not reach
// the half-destroyed pane.
UsagePane::~UsagePane() {
  disconnect(model_, nullptr, this, nullptr);
  disconnect(prices_, nullptr, this, nullptr);
}

void UsagePane::AddPlan(const QString& agent, const std::string& name_key, const std::string& price_key,
                        bool group) {
  // The first call finds no layout and creates the form; later calls add to it.
  QFormLayout* form = layout() ? static_cast<QFormLayout*>(layout()) : settings::NewSettingsForm(this);
  QVBoxLayout* row = settings::AddSettingsRow(form, agent + QStringLiteral(" plan:"), settings::kRowWidth, group);
  fields_.push_back(new PlanField(model_, name_key, QStringLiteral("Plan name"), std::nullopt, 200, this));
  row->addWidget(fields_.back());
  row->addWidget(new settings::SettingNote(model_, name_key, std::nullopt, this));

  row = settings::AddSettingsRow(form, QStringLiteral("Monthly price:"));
  fields_.push_back(new PlanField(model_, price_key, QStringLiteral("None"), QStringLiteral("$"), 90, this));
  row->addWidget(fields_.back());
  row->addWidget(new settings::SettingNote(
      model_, price_key,
      QStringLiteral("Empty means you pay per use. Used to compare with the API-equivalent cost of your usage."), this));
}

// Matches on the line edit's object name, which must equal the settings key; an unknown key gives
// null.
PlanField* UsagePane::field(const std::string& key) const {
  for (PlanField* f : fields_) {
    if (f->edit()->objectName() == QString::fromStdString(key)) return f;
  }
  return nullptr;
}

// Qt also sends show events when a minimised window is restored, so a load can come without a
// hide() before it.
void UsagePane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  (void)prices_->Load();
}

void UsagePane::ShowPrices() {
  std::optional<std::string> line = prices_->StatusLine();
  status_->setText(QString::fromStdString(line.value_or("")));
  // A hidden label takes no room in the row, where an empty one would leave a gap.
  status_->setHidden(!line);

  // The model's own error wins over the recorded one: with "offline" and "HTTP 503" the label
  // reads "offline", and once the first is gone, "Last attempt failed: HTTP 503".
  std::optional<std::string> failure = prices_->error();
  if (!failure) {
    if (std::optional<std::string> last = prices_->LastError()) failure = "Last attempt failed: " + *last;
  }
  error_->setText(QString::fromStdString(failure.value_or("")));
  error_->setHidden(!failure);

  // A focused button that goes grey would pass the keyboard on to the next
  // field, the plan name, with its text selected: the pane holds it
  // meanwhile and gives it back.
  const bool updating = prices_->updating();
  // This must come before the button is disabled, because disabling it is what moves the focus.
  if (updating && update_->hasFocus()) {
    holding_focus_ = true;
    setFocus(Qt::OtherFocusReason);
  }
  update_->setEnabled(!updating);
  // The button is enabled again by now, as a disabled widget can't take focus. If the user has
  // moved to another field meanwhile, the focus stays there, and the flag is cleared either way.
  if (!updating && holding_focus_) {
    holding_focus_ = false;
    if (hasFocus()) update_->setFocus(Qt::OtherFocusReason);
  }
  spinner_->setVisible(updating);
}

void UsagePane::ShowDaily() {
  // Until a value is reported the switch shows on.
  daily_->SetOn(model_->Bool(kDaily, true));
  daily_->setEnabled(!model_->Pinned(kDaily));
}

}  // namespace corvane::usage
