// The "Open In:" row offscreen against the real orvikd in a home of its
// own, with an application folder of the test's own: values set from
// outside shown, each edit written as the daemon stores it and read back
// with orvik config, nothing written when nothing changes, and the red
// line of a choice that is no application.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/Corvane/Settings/open_in_section.h"
#include "app/Corvane/Settings/settings_model.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/shown_as_text_testing.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane::settings;
using corvane::orvikclient::DaemonConnection;
using corvane::state::DaemonError;
using orvikclient_test::TestHome;
using std::chrono::seconds;
namespace errs = corvane::errs;
namespace orvikclient = corvane::orvikclient;
namespace state = corvane::state;

namespace {

constexpr int kWaitMs = 120000;

void Write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
}

QByteArray Entry(const QByteArray& name) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true %F\n";
}

struct Live {
  TestHome home;
  orvikclient::DaemonLauncher launcher{ORVIK_BIN, seconds(60), seconds(60), seconds(60)};
  orvikclient::EventStream stream{&launcher, orvikclient::AppVersion()};
  state::DaemonState state{std::chrono::system_clock::now()};
  state::DaemonCommands commands{[this]() -> errs::Result<std::shared_ptr<DaemonConnection>> {
    if (auto conn = stream.LiveConnection()) return conn;
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
  SettingsModel model{&state, commands};

  Live() { QObject::connect(&stream, &orvikclient::EventStream::Updated, &state, &state::DaemonState::Apply); }

  QString Stored(const QString& key) const {
    TestHome::Ran r = home.Orvik({"config", "get", key});
    return QString::fromUtf8(r.out).chopped(r.out.endsWith('\n') ? 1 : 0);
  }
};

}  // namespace

class OpenInSectionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void EditsWrittenAndReadBack() {
    Live live;
    const QString apps = live.home.Path() + "/apps";
    Write(apps + "/code.desktop", Entry("Visual Studio Code"));
    Write(apps + "/dev.zed.Zed.desktop", Entry("Zed"));
    Write(apps + "/my.editor.desktop", Entry("My \x1b Editor"));
    Write(apps + "/broken.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    Write(live.home.Path() + "/elsewhere/stray.desktop", Entry("Stray"));

    live.stream.Start();
    QTRY_VERIFY_WITH_TIMEOUT(live.state.connected(), kWaitMs);
    // Set from outside, with blanks and an empty piece.
    QCOMPARE(live.home.Orvik({"config", "set", "open_in_apps", " my.editor.desktop , ,gone.desktop,code.desktop"}).code, 0);
    QTRY_COMPARE_WITH_TIMEOUT(live.model.Shown("open_in_apps"),
                              std::optional<std::string>("my.editor.desktop,gone.desktop,code.desktop"), kWaitMs);

    std::optional<QString> next_pick;
    OpenInSection section(&live.model, {apps.toStdString()},
                          [&](QWidget*, std::function<void(std::optional<QString>)> chosen) { chosen(next_pick); });
    section.show();
    auto toggle = [&](const char* id) { return section.findChild<QCheckBox*>(QString("toggle:") + id); };
    auto added = [&](const char* id) { return section.findChild<QLabel*>(QString("added:") + id); };
    QVERIFY(toggle("code.desktop") && toggle("dev.zed.Zed.desktop"));
    QVERIFY(toggle("code.desktop")->isChecked());
    QCOMPARE(toggle("code.desktop")->text(), QString("VS Code"));
    QVERIFY(!toggle("cursor.desktop"));
    QCOMPARE(added("my.editor.desktop")->text(), QString::fromUtf8("My \u241b Editor"));
    QCOMPARE(added("my.editor.desktop")->textFormat(), Qt::PlainText);  // the desktop file's own words
    QCOMPARE(added("gone.desktop")->text(), QString("gone.desktop (not installed)"));
    QVERIFY(!added("code.desktop"));

    // Remove the one not installed: the other alone, without blanks.
    section.findChild<QPushButton*>("remove:gone.desktop")->click();
    QTRY_COMPARE_WITH_TIMEOUT(live.Stored("open_in_apps"), QString("my.editor.desktop,code.desktop"), kWaitMs);
    QTRY_VERIFY(!added("gone.desktop"));

    // Off and on again: no trace, no repeat.
    toggle("dev.zed.Zed.desktop")->click();
    QTRY_COMPARE_WITH_TIMEOUT(live.Stored("open_in_hidden"), QString("dev.zed.Zed.desktop"), kWaitMs);
    QTRY_VERIFY(toggle("dev.zed.Zed.desktop") && !toggle("dev.zed.Zed.desktop")->isChecked());
    toggle("code.desktop")->click();
    QTRY_COMPARE_WITH_TIMEOUT(live.Stored("open_in_hidden"), QString("dev.zed.Zed.desktop,code.desktop"), kWaitMs);
    QTRY_VERIFY(toggle("dev.zed.Zed.desktop"));
    toggle("dev.zed.Zed.desktop")->click();
    QTRY_COMPARE_WITH_TIMEOUT(live.Stored("open_in_hidden"), QString("code.desktop"), kWaitMs);

    // Not an application, or not in an application folder: the red line
    // and no write.
    int64_t calls = live.model.calls();
    next_pick = apps + "/broken.desktop";
    section.add_button()->click();
    QCOMPARE(section.pick_error(), QString("broken is not an application."));
    next_pick = live.home.Path() + "/elsewhere/stray.desktop";
    section.add_button()->click();
    QCOMPARE(section.pick_error(), QString("stray has no desktop file id."));
    next_pick = live.home.Path() + "/elsewhere/<b>x<img src=q>.desktop";
    section.add_button()->click();
    QCOMPARE(section.pick_error(), QString("<b>x<img src=q> has no desktop file id."));
    QVERIFY(corvane::state::FindShowing(&section, "<img src=q>").faults.isEmpty());
    next_pick = live.home.Path() + "/elsewhere/stray.desktop";
    section.add_button()->click();
    next_pick = std::nullopt;  // cancelled: the line stays
    section.add_button()->click();
    QCOMPARE(section.pick_error(), QString("stray has no desktop file id."));
    QCOMPARE(live.model.calls(), calls);

    // A hidden built-in comes back; open_in_apps is not written.
    next_pick = apps + "/code.desktop";
    section.add_button()->click();
    QCOMPARE(section.pick_error(), QString());
    QCOMPARE(live.model.calls(), calls + 1);
    QTRY_COMPARE_WITH_TIMEOUT(live.Stored("open_in_hidden"), QString(""), kWaitMs);
    // Added already: nothing written.
    next_pick = apps + "/my.editor.desktop";
    section.add_button()->click();
    QCOMPARE(live.model.calls(), calls + 1);
    QCOMPARE(live.Stored("open_in_apps"), QString("my.editor.desktop,code.desktop"));
  }
};

QTEST_MAIN(OpenInSectionTest)
#include "open_in_section_test.moc"
