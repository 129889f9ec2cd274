// PlanField: a text field that edits one daemon setting and writes it when
// the user is done with it: on Return, when it loses focus and when it
// leaves the screen. The value goes as typed, trimmed of horizontal
// whitespace; the daemon validates it, and a refusal shows in the key's
// SettingNote. While idle the field follows the value the settings model
// shows; while focused the user's text is left alone.
//
//   auto* price = new PlanField(&model, "plans.claude.price", "None", "$", 90, pane);
//
// A value equal to the one shown, or equal to the one just handed over and
// not yet shown, is not written again. Main thread only; the model must
// outlive the field.
#ifndef CORVANE_USAGE_PLAN_FIELD_H_
#define CORVANE_USAGE_PLAN_FIELD_H_

#include <QLineEdit>
#include <QWidget>
#include <optional>
#include <string>

#include "app/Corvane/Settings/settings_model.h"

namespace corvane::usage {

class PlanField : public QWidget {
  Q_OBJECT

 public:
  PlanField(settings::SettingsModel* model, std::string key, const QString& prompt, std::optional<QString> prefix,
            int width, QWidget* parent = nullptr);

  QLineEdit* edit() const { return edit_; }
  // Hands the trimmed text to the settings model unless nothing changed.
  void Commit();

  // Spaces and tabs off both ends; line breaks stay.
  static QString TrimHorizontal(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QString Shown() const;
  void Follow();

  settings::SettingsModel* model_;
  std::string key_;
  QLineEdit* edit_;
  // What the model showed when last looked at, to see it change.
  QString shown_;
  std::optional<QString> last_sent_;
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_PLAN_FIELD_H_
