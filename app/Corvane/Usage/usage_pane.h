// UsagePane: the settings window's "Usage" tab. For Claude Code and Codex
// the plan the user pays for (a name and a monthly price), then the state
// of the daemon's model price table with a button that has the daemon
// download the price list now, and the switch for doing so daily. Every
// value is a daemon setting written through the SettingsModel; the table's
// state comes from the PricesModel, loaded each time the pane is shown.
//
//   auto* pane = new UsagePane(&settings, &prices, window);
//
// Main thread only; both models must outlive the pane.
#ifndef CORVANE_USAGE_USAGE_PANE_H_
#define CORVANE_USAGE_USAGE_PANE_H_

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "app/Corvane/Settings/settings_model.h"
#include "app/Corvane/Settings/settings_switch.h"
#include "app/Corvane/Usage/plan_field.h"
#include "app/Corvane/Usage/prices_model.h"

namespace corvane::usage {

class UsagePane : public QWidget {
  Q_OBJECT

 public:
  UsagePane(settings::SettingsModel* model, PricesModel* prices, QWidget* parent = nullptr);
  ~UsagePane() override;

  // The plan field of a key ("plans.codex.price").
  PlanField* field(const std::string& key) const;
  QLabel* status_line() const { return status_; }
  QLabel* error_line() const { return error_; }
  QPushButton* update_button() const { return update_; }
  QProgressBar* spinner() const { return spinner_; }
  settings::SettingsSwitch* daily() const { return daily_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AddPlan(const QString& agent, const std::string& name_key, const std::string& price_key, bool group);
  void ShowPrices();
  void ShowDaily();

  settings::SettingsModel* model_;
  PricesModel* prices_;
  std::vector<PlanField*> fields_;
  bool holding_focus_ = false;  // the Update button's, while it is grey
  QLabel* status_;
  QLabel* error_;
  QPushButton* update_;
  QProgressBar* spinner_;
  settings::SettingsSwitch* daily_;
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_USAGE_PANE_H_
