// The first-run sheet of the main window: a greeting and two optional
// first steps, adding a first project and notifications. Nothing in it is
// required; "Skip", "Continue" and Escape all end it through finish.
//
//   auto* sheet = new WelcomeSheet(&notifications, {.add_project = add, .finish = finish});
//
// The notifications step follows the permission model: no control until
// its first refresh, then "On", or "Off" when no notification service runs
// (there is nothing to ask or open on this desktop), or "Turn On" should
// the desktop ever ask. The permission is read again when the sheet shows
// and whenever the application becomes active. Main thread only; the model
// outlives the sheet.
#ifndef CORVANE_SHEETS_WELCOME_SHEET_H_
#define CORVANE_SHEETS_WELCOME_SHEET_H_

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "app/Corvane/Settings/notifications_model.h"

namespace corvane::sheets {

class WelcomeSheet : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> add_project;  // "Add Project…"
    std::function<void()> finish;       // "Skip", "Continue", Escape
  };

  WelcomeSheet(settings::NotificationsModel* notifications, Actions actions, QWidget* parent = nullptr);

  QPushButton* add_project_button() const { return add_project_; }
  QPushButton* skip_button() const { return skip_; }
  QPushButton* continue_button() const { return continue_; }
  // The notifications step's control: hidden, "Turn On", "Off" or "On".
  QWidget* notifications_control() const { return control_; }
  QString NotificationsText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateControl();

  settings::NotificationsModel* notifications_;
  Actions actions_;
  QPushButton* add_project_;
  QWidget* control_;
  QPushButton* turn_on_;
  QLabel* state_;
  QPushButton* skip_;
  QPushButton* continue_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_WELCOME_SHEET_H_
