// SettingNote: the one line under a setting's control. In this order: the
// key's error text (made visible, in red); "Set in config.toml" while the
// daemon's configuration file pins the key; the pane's own note; else
// nothing (the label hides). Follows the model as it changes.
//
//   auto* note = new SettingNote(&model, "notifications", "Banners tell you ...", pane);
//
// Main thread only; the model must outlive the note.
#ifndef CORVANE_SETTINGS_SETTING_NOTE_H_
#define CORVANE_SETTINGS_SETTING_NOTE_H_

#include <QLabel>
#include <optional>
#include <string>

#include "app/Corvane/Settings/settings_model.h"

namespace corvane::settings {

class SettingNote : public QLabel {
  Q_OBJECT

 public:
  enum class Kind { kNone, kError, kPinned, kNote };

  SettingNote(SettingsModel* model, std::string key, std::optional<QString> note, QWidget* parent = nullptr);

  // Which line shows now.
  Kind kind() const { return kind_; }

 private:
  void Refresh();

  SettingsModel* model_;
  std::string key_;
  std::optional<QString> note_;
  Kind kind_ = Kind::kNone;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_SETTING_NOTE_H_
