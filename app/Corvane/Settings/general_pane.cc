/*
 * Builds the form once, then keeps its two controls in step with the settings model. A user's
 * change goes only to the model through Set; the controls are redrawn by Refresh, which runs at
 * the end of construction and on each Changed signal. The pop-up's entries are rebuilt every time,
 * since a value outside the fixed durations needs an entry of its own.
 */
#include "app/Corvane/Settings/general_pane.h"

#include <QSignalBlocker>

#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/Settings/settings_form.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

namespace {

const std::string kBusyClose = "confirm_busy_close";
const std::string kMaxAge = "attachment_max_age";
// The daemon's normal form of 24 hours: what the pop-up shows with no value.
constexpr char kDefaultAge[] = "24h0m0s";

// Values are compared as text, so they must be spelled in the daemon's normal form: "24h" would
// not match "24h0m0s" and would get a sixth entry.
const std::vector<GeneralPane::AgeChoice>& FixedChoices() {
  static const std::vector<GeneralPane::AgeChoice> choices = {
      {QStringLiteral("1 hour"), "1h0m0s"},   {QStringLiteral("6 hours"), "6h0m0s"},
      {QStringLiteral("1 day"), "24h0m0s"},   {QStringLiteral("1 week"), "168h0m0s"},
      {QStringLiteral("30 days"), "720h0m0s"},
  };
  return choices;
}

}  // namespace

GeneralPane::GeneralPane(SettingsModel* model, AddRows add_rows, QWidget* parent) : QWidget(parent), model_(model) {
  QFormLayout* form = NewSettingsForm(this);

  QVBoxLayout* row = AddSettingsRow(form, QStringLiteral("Closing tabs:"));
  busy_close_ = new SettingsSwitch(QStringLiteral("Ask before closing a tab whose shell is running a command"), this);
  row->addWidget(busy_close_);
  row->addWidget(new SettingNote(
      model_, kBusyClose,
      QStringLiteral("Closing a tab ends its session. A tab with an agent at work or waiting for you always asks."),
      this));

  row = AddSettingsRow(form, QStringLiteral("Keep pasted images and files for:"));
  max_age_ = new QComboBox(this);
  max_age_->setAccessibleName(QStringLiteral("Keep pasted images and files for"));
  max_age_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  row->addWidget(max_age_, 0, Qt::AlignLeft);
  row->addWidget(new SettingNote(model_, kMaxAge, std::nullopt, this));

  // An empty std::function throws when called, hence the test.
  if (add_rows) add_rows(form, model_);

  connect(busy_close_, &SettingsSwitch::Flipped, this,
          [this](bool on) { model_->Set(kBusyClose, on ? "true" : "false"); });
  // activated: the user's choices only, not the pane's own redraws.
  connect(max_age_, &QComboBox::activated, this, [this](int index) {
    // The value comes from the item's data, as the label is only for display.
    std::string value = max_age_->itemData(index).toString().toStdString();
    model_->Set(kMaxAge, value);
  });
  connect(model_, &SettingsModel::Changed, this, &GeneralPane::Refresh);
  Refresh();
}

std::vector<GeneralPane::AgeChoice> GeneralPane::AgeChoices(const std::optional<std::string>& shown) {
  std::vector<AgeChoice> choices = FixedChoices();
  if (!shown) return choices;
  for (const AgeChoice& c : choices) {
    if (c.value == *shown) return choices;
  }
  // Only the label is escaped; the value stays as it was, so choosing this entry writes back the
  // same text.
  choices.push_back({QString::fromStdString(vitrel::VisibleText::Escape(*shown)), *shown});
  return choices;
}

void GeneralPane::Refresh() {
  busy_close_->SetOn(model_->Bool(kBusyClose, true));
  busy_close_->setEnabled(!model_->Pinned(kBusyClose));

  std::optional<std::string> shown = model_->Shown(kMaxAge);
  std::vector<AgeChoice> choices = AgeChoices(shown);
  // With no value, current is "24h0m0s" and the third entry, index 2, is selected. AgeChoices
  // includes any shown value, so one entry always matches.
  std::string current = shown.value_or(kDefaultAge);
  // Clearing and refilling would otherwise emit currentIndexChanged for what is not a user's
  // choice.
  QSignalBlocker quiet(max_age_);
  max_age_->clear();
  for (const AgeChoice& c : choices) {
    max_age_->addItem(c.label, QString::fromStdString(c.value));
    if (c.value == current) max_age_->setCurrentIndex(max_age_->count() - 1);
  }
  max_age_->setEnabled(!model_->Pinned(kMaxAge));
}

}  // namespace corvane::settings
