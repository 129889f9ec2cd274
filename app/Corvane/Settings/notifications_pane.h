// NotificationsPane: the "Notifications" settings tab. The daemon's
// `notifications` setting (whether the application posts banners at all)
// as a switch with its note, and below it whether the desktop shows the
// application's notifications:
//
//   Notifications:  [x] Show notifications when an agent is waiting for
//                       you or has finished
//                       Banners tell you when ...
//   Permission:     The desktop allows notifications from Corvane
//
// Switching on writes the setting and then, unless the daemon refused it,
// reads the permission again (asking for it first while it is not yet
// determined); switching off only writes. The permission is read again
// each time the pane is shown and whenever the application becomes
// active. Main thread only; both models must outlive the pane.
#ifndef CORVANE_SETTINGS_NOTIFICATIONS_PANE_H_
#define CORVANE_SETTINGS_NOTIFICATIONS_PANE_H_

#include <QLabel>
#include <QWidget>

#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Settings/settings_model.h"
#include "app/Corvane/Settings/settings_switch.h"

namespace corvane::settings {

class NotificationsPane : public QWidget {
  Q_OBJECT

 public:
  NotificationsPane(SettingsModel* settings, NotificationsModel* model, QWidget* parent = nullptr);

  // The permission line's text for a permission.
  static QString PermissionText(NotificationsModel::Permission permission);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Flipped(bool on);
  void ShowSetting();
  void ShowPermission();

  SettingsModel* settings_;
  NotificationsModel* model_;
  SettingsSwitch* toggle_;
  QLabel* permission_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_NOTIFICATIONS_PANE_H_
