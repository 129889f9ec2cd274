// SettingsSwitch: a check box whose title wraps within the row, as the
// settings panes' switches need (a QCheckBox's own text never wraps).
// Clicking the title flips it as clicking the box does.
//
//   auto* sw = new SettingsSwitch("Ask before closing a tab whose shell is running a command", pane);
//   connect(sw, &SettingsSwitch::Flipped, pane, [](bool on) { ... });
//   sw->SetOn(model.Bool("confirm_busy_close", true));
//
// Main thread only, like every widget.
#ifndef CORVANE_SETTINGS_SETTINGS_SWITCH_H_
#define CORVANE_SETTINGS_SETTINGS_SWITCH_H_

#include <QCheckBox>
#include <QLabel>
#include <QWidget>

namespace corvane::settings {

class SettingsSwitch : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsSwitch(const QString& title, QWidget* parent = nullptr);

  QString title() const { return title_->text(); }
  bool on() const { return box_->isChecked(); }
  // Shows on without telling Flipped.
  void SetOn(bool on) { box_->setChecked(on); }
  // As a user's click does.
  void Click() { box_->click(); }

 Q_SIGNALS:
  // The user flipped it; on is the new state.
  void Flipped(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCheckBox* box_;
  QLabel* title_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_SETTINGS_SWITCH_H_
