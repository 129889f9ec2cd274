/*
 * Builds an Updater for each of several channel strings and checks its availability, then that
 * asking for a check or switching on scheduled ones changes nothing.
 */
#include "app/Corvane/Updates/updater.h"

#include <QTest>

using corvane::updates::Updater;

class UpdaterTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Only "stable" is a release; nothing can ever be checked for, and the
  // scheduled-check switch does not move.
  void AvailabilityByChannel() {
    struct Case {
      std::string channel;
      Updater::Availability want;
    };
    // The capitalised and the empty channel pin down that the comparison is exact, without case
    // folding or a default to release.
    for (const Case& c : {Case{"dev", Updater::Availability::kDevBuild},
                          Case{"stable", Updater::Availability::kNotConfigured},
                          Case{"Stable", Updater::Availability::kDevBuild}, Case{"", Updater::Availability::kDevBuild}}) {
      Updater updater(c.channel);
      updater.Start();
      QVERIFY2(updater.availability() == c.want, c.channel.c_str());
      QVERIFY(!updater.CanCheckForUpdates());
      updater.CheckForUpdates();
      updater.SetAutomaticallyChecks(true);
      QVERIFY(!updater.AutomaticallyChecks());
    }
  }
};

QTEST_GUILESS_MAIN(UpdaterTest)
#include "updater_test.moc"
