// The welcome sheet on a session bus of its own: the notifications step
// from the real permission check, with no notification server ("Off") and
// with one ("On"); Skip, Continue and Escape all finish.
#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/Notifications/recording_notification_server.h"
#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Settings/system_notification_authorizer.h"
#include "app/Corvane/Sheets/welcome_sheet.h"

using corvane::notifications::RecordingNotificationServer;
using corvane::settings::NotificationsModel;
using corvane::settings::SystemNotificationAuthorizer;
using corvane::sheets::WelcomeSheet;

class WelcomeSheetTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void NotificationsStepFollowsTheService() {
    SystemNotificationAuthorizer authorizer;
    {
      NotificationsModel model(&authorizer);
      WelcomeSheet sheet(&model, {});
      QCOMPARE(sheet.NotificationsText(), QString());  // before the first refresh
      sheet.show();
      QTRY_COMPARE(sheet.NotificationsText(), QString("Off"));
    }
    RecordingNotificationServer server;
    QVERIFY(server.registered());
    NotificationsModel model(&authorizer);
    WelcomeSheet sheet(&model, {});
    sheet.show();
    QTRY_COMPARE(sheet.NotificationsText(), QString("\u2713 On"));
  }

  void SkipContinueAndEscapeFinish() {
    SystemNotificationAuthorizer authorizer;
    NotificationsModel model(&authorizer);
    int finished = 0, added = 0;
    WelcomeSheet sheet(&model, {.add_project = [&] { ++added; }, .finish = [&] { ++finished; }});
    sheet.show();
    sheet.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    sheet.skip_button()->click();
    sheet.continue_button()->click();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QCOMPARE(finished, 3);
    sheet.add_project_button()->click();
    QCOMPARE(added, 1);
    QCOMPARE(finished, 3);
  }
};

QTEST_MAIN(WelcomeSheetTest)
#include "welcome_sheet_test.moc"
