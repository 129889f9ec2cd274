// The badge's signal as a dock hears it, on a private session bus.
#include "app/Corvane/launcher_badge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>


using corvane::app::LauncherBadge;

namespace {

// Listens for Update on the bus like a dock: every signal's app and
// properties.
class Dock : public QObject {
  Q_OBJECT

 public:
  explicit Dock(QDBusConnection bus) {
    bus.connect({}, {}, LauncherBadge::kInterface, "Update", this, SLOT(Heard(QString, QVariantMap)));
  }
  struct Update {
    QString app;
    qint64 count;
    bool visible;
  };
  QList<Update> updates;

 public Q_SLOTS:
  void Heard(const QString& app, const QVariantMap& properties) {
    updates.push_back({app, properties.value("count").toLongLong(), properties.value("count-visible").toBool()});
  }
};

}  // namespace

class LauncherBadgeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // 0 hides the badge, 1 and 105 show themselves; an unchanged count is
  // sent again.
  void Counts() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    Dock dock(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock"));
    LauncherBadge badge(bus);
    for (int count : {0, 1, 105, 105, -3}) badge.Set(count);
    QTRY_COMPARE(dock.updates.size(), 5);
    struct Want {
      qint64 count;
      bool visible;
    };
    QList<Want> want = {{0, false}, {1, true}, {105, true}, {105, true}, {0, false}};
    for (int i = 0; i < want.size(); ++i) {
      QCOMPARE(dock.updates[i].app, QString("application://corvane.desktop"));
      QCOMPARE(dock.updates[i].count, want[i].count);
      QCOMPARE(dock.updates[i].visible, want[i].visible);
    }
  }

  // Without a bus there is nothing to send to, and nothing fails.
  void NoBus() {
    LauncherBadge badge(QDBusConnection("not-connected"));
    badge.Set(3);
  }
};

QTEST_GUILESS_MAIN(LauncherBadgeTest)
#include "launcher_badge_test.moc"
