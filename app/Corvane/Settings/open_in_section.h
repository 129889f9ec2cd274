// OpenInSection: the General pane's "Open In:" row, which chooses the
// applications of the main window's "Open In" menu. One switch per
// installed built-in editor (on unless its id is in "open_in_hidden"), one
// row per added application ("open_in_apps", built-ins left out) with its
// name, or its id and " (not installed)", and "Remove"; "Add App…" to
// choose a desktop file; the red line of a choice that is no application;
// the notes of both settings.
//
//   AddOpenInSection(form, &model);   // after "Keep pasted images and files for:"
//
// Each setting is written joined by "," without blanks, and only when its
// list changes; the section keeps nothing but the last "Add App…" error
// and builds its rows again from the model and the installed applications
// whenever either may have changed (a settings change, being shown).
// Main thread only; the model must outlive the section.
#ifndef CORVANE_SETTINGS_OPEN_IN_SECTION_H_
#define CORVANE_SETTINGS_OPEN_IN_SECTION_H_

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Settings/settings_model.h"

namespace corvane::settings {

class OpenInSection : public QWidget {
  Q_OBJECT

 public:
  // Asks the user for a desktop file; chosen gets its path, or none when
  // the user cancelled. May answer later.
  using Pick = std::function<void(QWidget* parent, std::function<void(std::optional<QString> path)> chosen)>;

  // folders: the application folders (DesktopApps::FromEnvironment when
  // empty); pick: the file dialog when null.
  OpenInSection(SettingsModel* model, std::vector<std::string> folders = {}, Pick pick = nullptr,
                QWidget* parent = nullptr);

  // The red line's text, empty when none.
  QString pick_error() const { return error_->isHidden() ? QString() : error_->text(); }
  QPushButton* add_button() const { return add_; }

  // Builds the rows again.
  void Rebuild();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetHidden(const std::string& id, bool hidden);
  void Remove(const std::string& id);
  void Chosen(const QString& path);
  void Save(const std::string& key, const std::vector<std::string>& ids);

  SettingsModel* model_;
  std::vector<std::string> folders_;
  Pick pick_;
  QWidget* list_;
  QVBoxLayout* rows_;
  QPushButton* add_;
  QLabel* error_;
};

// Adds the row to a settings form; the section it holds.
OpenInSection* AddOpenInSection(QFormLayout* form, SettingsModel* model);

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_OPEN_IN_SECTION_H_
