// The colour scheme from a portal on a real session bus (the test's own,
// under dbus-run-session), and from the palette without one.
#include "app/Vitrel/Sources/color_scheme_watcher.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/Vitrel/Sources/fake_portal.h"
#include "app/Vitrel/Sources/window_colour.h"

using corvane::vitrel::ColorScheme;
using corvane::vitrel::ColorSchemeWatcher;
using corvane::vitrel::FakePortal;
using corvane::vitrel::SetWindowColour;

Q_DECLARE_METATYPE(corvane::vitrel::ColorScheme)

namespace {

const QColor kLightWindow(0xef, 0xef, 0xef);
const QColor kDarkWindow(0x2a, 0x2a, 0x2a);

}  // namespace

class ColorSchemeWatcherTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { SetWindowColour(kLightWindow); }

  // What the portal answers first, against the palette it overrides.
  void firstAnswer_data() {
    QTest::addColumn<bool>("read_one");
    QTest::addColumn<uint>("value");
    QTest::addColumn<bool>("dark_palette");
    QTest::addColumn<ColorScheme>("want");
    QTest::newRow("ReadOne prefers dark over a light palette") << true << 1u << false << ColorScheme::kDark;
    QTest::newRow("ReadOne prefers light over a dark palette") << true << 2u << true << ColorScheme::kLight;
    QTest::newRow("Read only, nested variant: dark") << false << 1u << false << ColorScheme::kDark;
    QTest::newRow("Read only, nested variant: light") << false << 2u << true << ColorScheme::kLight;
  }
  void firstAnswer() {
    QFETCH(bool, read_one);
    QFETCH(uint, value);
    QFETCH(bool, dark_palette);
    QFETCH(ColorScheme, want);
    SetWindowColour(dark_palette ? kDarkWindow : kLightWindow);
    FakePortal portal({.value = value, .read_one = read_one});
    QVERIFY(portal.registered());

    ColorSchemeWatcher watcher(QDBusConnection::sessionBus());
    QCOMPARE(watcher.scheme(), dark_palette ? ColorScheme::kDark : ColorScheme::kLight);
    QSignalSpy changed(&watcher, &ColorSchemeWatcher::changed);
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<ColorScheme>(), want);
    QCOMPARE(watcher.scheme(), want);
  }

  // SettingChanged: each real change told once; other settings and
  // repeats are not changes; "no preference" hands back to the palette.
  void settingChanged() {
    FakePortal portal({.value = 2});
    QVERIFY(portal.registered());
    ColorSchemeWatcher watcher(QDBusConnection::sessionBus());
    QSignalSpy changed(&watcher, &ColorSchemeWatcher::changed);

    portal.Change(1, QStringLiteral("org.gnome.desktop.interface"));  // not ours
    portal.Change(2);                                                 // the same
    portal.Change(1);
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<ColorScheme>(), ColorScheme::kDark);

    portal.Change(1);  // again: nothing
    portal.Change(0);  // no preference: the light palette
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).value<ColorScheme>(), ColorScheme::kLight);

    // With no preference stated the palette leads again.
    SetWindowColour(kDarkWindow);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(watcher.scheme(), ColorScheme::kDark);
  }

  // No portal on the bus, or no bus at all: the palette decides, now and
  // on every change of it.
  void paletteFallback_data() {
    QTest::addColumn<bool>("bus");
    QTest::newRow("bus without a portal") << true;
    QTest::newRow("no bus") << false;
  }
  void paletteFallback() {
    QFETCH(bool, bus);
    SetWindowColour(kDarkWindow);
    ColorSchemeWatcher watcher(bus ? QDBusConnection::sessionBus() : QDBusConnection(QStringLiteral("none")));
    QCOMPARE(watcher.scheme(), ColorScheme::kDark);
    QSignalSpy changed(&watcher, &ColorSchemeWatcher::changed);

    // A portal that starts later and only then changes its setting is
    // followed too; before, the palette alone counts.
    SetWindowColour(kLightWindow);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(watcher.scheme(), ColorScheme::kLight);
    SetWindowColour(QColor(0xf0, 0xf0, 0xf0));  // still light
    QCOMPARE(changed.count(), 1);
    if (!bus) return;
    FakePortal late({.value = 2});
    QVERIFY(late.registered());
    late.Change(1);
    QVERIFY(changed.wait(5000));
    QCOMPARE(watcher.scheme(), ColorScheme::kDark);
  }

  // A portal without the setting leaves the palette in charge.
  void settingNotFound() {
    SetWindowColour(kDarkWindow);
    FakePortal portal({.value = std::nullopt});
    QVERIFY(portal.registered());
    ColorSchemeWatcher watcher(QDBusConnection::sessionBus());
    QSignalSpy changed(&watcher, &ColorSchemeWatcher::changed);
    portal.Change(2);  // a later value still counts
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(watcher.scheme(), ColorScheme::kLight);
  }
};

QTEST_MAIN(ColorSchemeWatcherTest)
#include "color_scheme_watcher_test.moc"
