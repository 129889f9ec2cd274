/*
 * Shows one daemon setting as a switch and the desktop's permission as a line of text, each drawn
 * from its own model. A flip is written through the settings model, and a switch-on goes on to the
 * permission model. Flipped updates neither display itself: the models' signals lead back to
 * ShowSetting and ShowPermission. The constructor also calls both once, so the pane is filled
 * before any signal arrives.
 */
#include "app/Corvane/Settings/notifications_pane.h"

#include <QGuiApplication>
#include <QPointer>

#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/Settings/settings_form.h"

namespace corvane::settings {

namespace {

const std::string kKey = "notifications";
using Permission = NotificationsModel::Permission;

}  // namespace

NotificationsPane::NotificationsPane(SettingsModel* settings, NotificationsModel* model, QWidget* parent)
    : QWidget(parent), settings_(settings), model_(model) {
  QFormLayout* form = NewSettingsForm(this);

  QVBoxLayout* row = AddSettingsRow(form, QStringLiteral("Notifications:"));
  toggle_ = new SettingsSwitch(QStringLiteral("Show notifications when an agent is waiting for you or has finished"), this);
  row->addWidget(toggle_);
  row->addWidget(new SettingNote(
      settings_, kKey,
      QStringLiteral("Banners tell you when an agent is waiting for you or has finished, unless you are looking at "
                     "its session."),
      this));

  row = AddSettingsRow(form, QStringLiteral("Permission:"), kRowWidth, /*group=*/true);
  permission_ = new QLabel(this);
  permission_->setObjectName(QStringLiteral("permission"));
  permission_->setForegroundRole(QPalette::PlaceholderText);
  permission_->setWordWrap(true);
  row->addWidget(permission_);

  connect(toggle_, &SettingsSwitch::Flipped, this, &NotificationsPane::Flipped);
  connect(settings_, &SettingsModel::Changed, this, &NotificationsPane::ShowSetting);
  connect(model_, &NotificationsModel::PermissionChanged, this, &NotificationsPane::ShowPermission);
  // The permission can change while the user is in another application, so coming back reads it
  // again. With this as context, the connection ends with the pane, which qGuiApp outlives.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) model_->Refresh();
  });
  ShowSetting();
  ShowPermission();
}

QString NotificationsPane::PermissionText(Permission permission) {
  switch (permission) {
    case Permission::kAllowed:
      return QStringLiteral("The desktop allows notifications from Corvane");
    case Permission::kDenied:
      return QStringLiteral("The desktop blocks notifications from Corvane");
    case Permission::kUnknown:
    case Permission::kNotDetermined:
      break;
  }
  // The desktop never leaves it undetermined; until it answers: "…".
  return QStringLiteral("\u2026");
}

void NotificationsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->Refresh();
}

void NotificationsPane::Flipped(bool on) {
  // Guarded, not given as context objects: the pane may go first (see
  // SettingsModel::Set).
  QPointer<NotificationsPane> self(this);
  // Switching on while the permission is undetermined reads it, requests it and reads it again:
  // two status reads and one request. Each continuation tests self anew, since the pane may be
  // destroyed between any two steps.
  settings_->Set(kKey, on ? "true" : "false").then([self, on] {
    if (!self || !on || self->settings_->Error(kKey)) return;
    self->model_->Refresh().then([self] {
      if (!self || self->model_->permission() != Permission::kNotDetermined) return;
      self->model_->authorizer()->RequestAuthorization().then([self](bool) {
        if (self) self->model_->Refresh();
      });
    });
  });
}

void NotificationsPane::ShowSetting() {
  // A missing setting shows as on, and so does a stored "False".
  toggle_->SetOn(settings_->Bool(kKey, true));
  toggle_->setEnabled(!settings_->Pinned(kKey));
}

void NotificationsPane::ShowPermission() { permission_->setText(PermissionText(model_->permission())); }

}  // namespace corvane::settings
