// UpdatesPane: the "Updates" settings tab. Which build runs and which
// orvikd it talks to:
//
//   Current version:  0.1.0 (3f2c9a1b07de)
//                     Development builds do not check for updates.
//   Commit:           v0.1.0-3-g3f2c9a1      (only when it says more)
//   orvikd:           v0.1.0                 ("not connected" while not)
//
// with the updater's reason under the first row. Packages update the
// program on Linux, so the updater never offers checks and the pane has
// no update controls. Main thread only; the updater and the watch outlive
// the pane.
#ifndef CORVANE_SETTINGS_UPDATES_PANE_H_
#define CORVANE_SETTINGS_UPDATES_PANE_H_

#include <QFormLayout>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane/Settings/app_version.h"
#include "app/Corvane/Settings/daemon_version_watch.h"
#include "app/Corvane/Updates/updater.h"

namespace corvane::settings {

class UpdatesPane : public QWidget {
  Q_OBJECT

 public:
  UpdatesPane(updates::Updater* updater, DaemonVersionWatch* daemon, VersionInfo info, QWidget* parent = nullptr);

  using Row = std::pair<QString, QString>;
  // The version rows, in order; the daemon's version made visible.
  static std::vector<Row> VersionRows(const VersionInfo& info, const std::optional<std::string>& daemon_version);
  // Why the updater does nothing, when it does nothing.
  static std::optional<QString> Note(updates::Updater::Availability availability);

  // The rows as shown: label and value.
  std::vector<Row> Shown() const;
  QLabel* note() const { return note_; }

 private:
  void Refresh();

  DaemonVersionWatch* daemon_;
  VersionInfo info_;
  QFormLayout* form_;
  QLabel* note_;
  std::vector<std::pair<QLabel*, QLabel*>> rows_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_UPDATES_PANE_H_
