// GeneralPane: the "General" settings tab. Whether closing a busy tab asks
// first (confirm_busy_close, a switch, on by default) and how long pasted
// images and files are kept (attachment_max_age, a pop-up of five fixed
// durations, 1 day by default), each disabled with its note while
// config.toml pins it; then the rows the host adds below them in the same
// form (the open-in section).
//
//   auto* pane = new GeneralPane(&model, [](QFormLayout* form, SettingsModel* m) { AddOpenInSection(...); });
//
// The pane keeps no state: every change of the model redraws both
// controls. Main thread only; the model outlives the pane.
#ifndef CORVANE_SETTINGS_GENERAL_PANE_H_
#define CORVANE_SETTINGS_GENERAL_PANE_H_

#include <QComboBox>
#include <QFormLayout>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane/Settings/settings_model.h"
#include "app/Corvane/Settings/settings_switch.h"

namespace corvane::settings {

class GeneralPane : public QWidget {
  Q_OBJECT

 public:
  // Adds further rows to the pane's form.
  using AddRows = std::function<void(QFormLayout* form, SettingsModel* model)>;

  struct AgeChoice {
    QString label;
    std::string value;
    bool operator==(const AgeChoice&) const = default;
  };

  explicit GeneralPane(SettingsModel* model, AddRows add_rows = {}, QWidget* parent = nullptr);

  // The pop-up's entries for the shown value: the five fixed durations, and
  // a sixth for any other value, labelled with it made visible.
  static std::vector<AgeChoice> AgeChoices(const std::optional<std::string>& shown);

  SettingsSwitch* busy_close() const { return busy_close_; }
  QComboBox* max_age() const { return max_age_; }

 private:
  void Refresh();

  SettingsModel* model_;
  SettingsSwitch* busy_close_;
  QComboBox* max_age_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_GENERAL_PANE_H_
