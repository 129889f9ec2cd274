// TerminalPane: the "Terminal" settings tab. Three daemon settings as
// switches with their notes (shell_integration and terminal_theme on by
// default, confirm_clipboard_write off), each disabled while config.toml
// pins it; the user's own terminal configuration, found where the terminal
// looks for it and opened with "Open Ghostty Config"; and the
// application's overlay file, created empty on "Open Corvane Overlay" and
// then opened, with a red line when it cannot be created.
//
//   auto* pane = new TerminalPane(&model, vitrel::ConfigPlaces::FromEnvironment(), &TerminalFiles::Open);
//
// The user's file is looked for again each time the pane is shown and the
// application becomes active. Main thread only; the model outlives the
// pane.
#ifndef CORVANE_SETTINGS_TERMINAL_PANE_H_
#define CORVANE_SETTINGS_TERMINAL_PANE_H_

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/Corvane/Settings/settings_model.h"
#include "app/Corvane/Settings/settings_switch.h"
#include "app/Vitrel/Core/config_layers.h"

namespace corvane::settings {

class TerminalPane : public QWidget {
  Q_OBJECT

 public:
  // Opens a file for editing (TerminalFiles::Open in the application).
  using Open = std::function<void(const std::string& path)>;

  TerminalPane(SettingsModel* model, vitrel::ConfigPlaces places, Open open, QWidget* parent = nullptr);

  // The switch of a key ("shell_integration", ...), or null.
  SettingsSwitch* toggle(const std::string& key) const;
  QPushButton* user_config_button() const { return user_button_; }
  QLabel* user_config_line() const { return user_line_; }
  QPushButton* overlay_button() const { return overlay_button_; }
  QLabel* overlay_line() const { return overlay_line_; }
  QLabel* overlay_error() const { return overlay_error_; }
  const std::optional<std::string>& user_config() const { return user_config_; }

  // Looks for the user's file again.
  void FindUserConfig();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();
  void OpenOverlay();
  QString Shown(const std::string& path) const;

  SettingsModel* model_;
  vitrel::ConfigPlaces places_;
  Open open_;
  std::optional<std::string> user_config_;
  SettingsSwitch* shell_;
  SettingsSwitch* theme_;
  SettingsSwitch* clipboard_;
  QPushButton* user_button_;
  QLabel* user_line_;
  QPushButton* overlay_button_;
  QLabel* overlay_line_;
  QLabel* overlay_error_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_TERMINAL_PANE_H_
