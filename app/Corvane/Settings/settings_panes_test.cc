// The General, Terminal and Updates panes and the About window offscreen:
// their pure parts as tables, then each against the real orvikd in a home
// of its own, whose config.toml pins one key of each pane: a control
// writes through the daemon and `orvik config get` reads it back, a value
// set from outside shows, a pinned key is disabled with its note, and the
// version rows follow the daemon as it is stopped.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Connection/connection_model.h"
#include "app/Corvane/Settings/about_window.h"
#include "app/Corvane/Settings/general_pane.h"
#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/Settings/terminal_files.h"
#include "app/Corvane/Settings/terminal_pane.h"
#include "app/Corvane/Settings/updates_pane.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane::settings;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::vitrel::ConfigPlaces;
namespace errs = corvane::errs;
namespace orvikclient = corvane::orvikclient;

namespace {

constexpr int kWaitMs = 120000;

// orvikd in a home of its own, the mirror fed by its event stream.
struct Live {
  Live() {
    QFile config(home.Path() + "/config/corvane/config.toml");
    // Of the keys here only shell_integration can be pinned by the file;
    // no price downloads.
    if (config.open(QIODevice::WriteOnly)) config.write("shell_integration = false\n[pricing]\nauto_update = false\n");
  }
  void Start() {
    QObject::connect(&stream, &orvikclient::EventStream::Updated, &state, &DaemonState::Apply);
    connection.Start();
    stream.Start();
    QVERIFY(QTest::qWaitFor([&] { return state.connected(); }, kWaitMs));
  }
  // What `orvik config get key` prints.
  QString Get(const QString& key) const {
    return QString::fromUtf8(home.Orvik({"config", "get", key}).out).trimmed();
  }
  // Waits until the daemon holds value for key and the model shows the
  // mirror's value again: only then does a change from elsewhere show.
  void Settled(const std::string& key, const QString& value) const {
    QTRY_COMPARE_WITH_TIMEOUT(Get(QString::fromStdString(key)), value, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!model.HasPending(key), kWaitMs);
  }
  void SetOutside(const QString& key, const QString& value) const {
    auto ran = home.Orvik({"config", "set", key, value});
    QVERIFY2(ran.code == 0, ran.err.constData());
  }

  orvikclient_test::TestHome home{"corvane-panes"};
  orvikclient::DaemonLauncher launcher{ORVIK_BIN, std::chrono::seconds(60), std::chrono::seconds(60),
                                       std::chrono::seconds(60)};
  orvikclient::EventStream stream{&launcher, orvikclient::AppVersion()};
  DaemonState state{std::chrono::system_clock::now()};
  DaemonCommands commands{[this]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
    if (auto conn = stream.LiveConnection()) return conn;
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
  SettingsModel model{&state, commands};
  DaemonVersionWatch version{&state, [this] { return commands.Status(); }};
  // The program's way: the watch follows the connection model.
  corvane::connection::ConnectionModel connection{&state, &launcher, commands, orvikclient::CurrentChannel(),
                                                  home.Path().toStdString()};
  DaemonVersionWatch followed{&connection};
};

QString Visible(const char* utf8) { return QString::fromUtf8(utf8); }

mode_t Mode(const QString& path) {
  struct stat st;
  if (::lstat(path.toLocal8Bit().constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

VersionInfo Info(std::optional<std::string> version, std::optional<std::string> build,
                 std::optional<std::string> commit) {
  return VersionInfo{std::move(version), std::move(build), std::move(commit), std::nullopt};
}

}  // namespace

Q_DECLARE_METATYPE(std::optional<std::string>)

class SettingsPanesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Live> live_;

 private Q_SLOTS:
  void initTestCase() {
    live_ = std::make_unique<Live>();
    live_->Start();
  }
  void cleanupTestCase() { live_.reset(); }

  // The fixed five, and a sixth entry for any other value: labelled with
  // its controls made visible, valued with the raw text.
  void AgeChoices() {
    auto fixed = GeneralPane::AgeChoices(std::nullopt);
    QCOMPARE(fixed.size(), size_t(5));
    QCOMPARE(fixed[2].label, QString("1 day"));
    QCOMPARE(fixed[2].value, std::string("24h0m0s"));
    QCOMPARE(GeneralPane::AgeChoices(std::string("24h0m0s")), fixed);
    QCOMPARE(GeneralPane::AgeChoices(std::string("720h0m0s")), fixed);
    auto other = GeneralPane::AgeChoices(std::string("48h0m0s"));
    QCOMPARE(other.size(), size_t(6));
    QCOMPARE(other.back().label, QString("48h0m0s"));
    auto odd = GeneralPane::AgeChoices(std::string("1h\x1b[2J\n"));
    QCOMPARE(odd.back().label, Visible("1h\u241b[2J\u240a"));
    QCOMPARE(odd.back().value, std::string("1h\x1b[2J\n"));
    // Near misses are other values.
    QCOMPARE(GeneralPane::AgeChoices(std::string("24h")).size(), size_t(6));
  }

  // The switch and the pop-up write, follow an outside change (the
  // pop-up with a sixth entry), and a refusal shows in red.
  void GeneralAgainstTheDaemon() {
    GeneralPane pane(&live_->model);
    QVERIFY(pane.busy_close()->isEnabled());
    QVERIFY(pane.busy_close()->on());
    auto notes = pane.findChildren<SettingNote*>();
    QCOMPARE(notes.size(), 2);
    QCOMPARE(notes[0]->text(), QString("Closing a tab ends its session. A tab with an agent at work or waiting for you "
                                       "always asks."));
    QVERIFY(notes[1]->isHidden());
    pane.busy_close()->Click();
    live_->Settled("confirm_busy_close", "false");
    live_->SetOutside("confirm_busy_close", "true");
    QTRY_VERIFY_WITH_TIMEOUT(pane.busy_close()->on(), kWaitMs);

    QComboBox* age = pane.max_age();
    QVERIFY(age->isEnabled());
    QCOMPARE(age->count(), 5);
    QCOMPARE(age->currentText(), QString("1 day"));
    Q_EMIT age->activated(3);
    QCOMPARE(age->currentText(), QString("1 week"));
    live_->Settled("attachment_max_age", "168h0m0s");

    live_->SetOutside("attachment_max_age", "48h");
    QTRY_COMPARE_WITH_TIMEOUT(age->count(), 6, kWaitMs);
    QCOMPARE(age->currentText(), QString("48h0m0s"));
    Q_EMIT age->activated(0);
    QTRY_COMPARE_WITH_TIMEOUT(live_->Get("attachment_max_age"), QString("1h0m0s"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(age->count(), 5, kWaitMs);

    // A refusal shows under the row in red and the pop-up goes back.
    live_->model.Set("attachment_max_age", "soon");
    QTRY_COMPARE_WITH_TIMEOUT(notes[1]->kind(), SettingNote::Kind::kError, kWaitMs);
    QCOMPARE(age->currentText(), QString("1 hour"));
  }

  // This daemon's config.toml cannot pin the General keys; a mirror that
  // says so disables both controls, each with its note.
  void GeneralPinned() {
    DaemonState state{std::chrono::system_clock::now()};
    corvane::v1::Snapshot snapshot;
    for (const char* key : {"confirm_busy_close", "attachment_max_age"}) {
      corvane::v1::Setting* s = snapshot.add_settings();
      s->set_key(key);
      s->set_value(key[0] == 'c' ? "false" : "6h0m0s");
      s->set_source(corvane::v1::SETTING_SOURCE_CONFIG_FILE);
    }
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot));
    SettingsModel model(&state, live_->commands);
    GeneralPane pane(&model);
    QVERIFY(!pane.busy_close()->isEnabled());
    QVERIFY(!pane.busy_close()->on());
    QVERIFY(!pane.max_age()->isEnabled());
    QCOMPARE(pane.max_age()->currentText(), QString("6 hours"));
    for (SettingNote* note : pane.findChildren<SettingNote*>()) QCOMPARE(note->text(), QString("Set in config.toml"));
  }

  // Each switch writes "true" or "false"; an outside change shows; the
  // pinned one is off, disabled and says so.
  void TerminalAgainstTheDaemon() {
    QTemporaryDir dir;
    TerminalPane pane(&live_->model, ConfigPlaces{dir.path().toStdString(), dir.path().toStdString() + "/.config"},
                      [](const std::string&) {});
    SettingsSwitch* shell = pane.toggle("shell_integration");
    QVERIFY(!shell->isEnabled());
    QVERIFY(!shell->on());
    auto notes = pane.findChildren<SettingNote*>();
    QCOMPARE(notes.size(), 3);
    QCOMPARE(notes[0]->text(), QString("Set in config.toml"));
    QCOMPARE(notes[1]->text(), QString("Off, panes use the colours from your Ghostty config. The Corvane overlay "
                                       "wins either way."));

    SettingsSwitch* theme = pane.toggle("terminal_theme");
    SettingsSwitch* clipboard = pane.toggle("confirm_clipboard_write");
    QVERIFY(theme->on());
    QVERIFY(!clipboard->on());
    theme->Click();
    clipboard->Click();
    QVERIFY(!theme->on());
    QVERIFY(clipboard->on());
    live_->Settled("terminal_theme", "false");
    QTRY_COMPARE_WITH_TIMEOUT(live_->Get("confirm_clipboard_write"), QString("true"), kWaitMs);

    live_->SetOutside("terminal_theme", "true");
    QTRY_VERIFY_WITH_TIMEOUT(theme->on(), kWaitMs);
  }

  // The user's file: the first candidate that is there and no folder.
  void UserConfigSearch() {
    QTemporaryDir dir;
    QString config = dir.path() + "/xdg";
    ConfigPlaces places{dir.path().toStdString(), config.toStdString()};
    TerminalPane pane(&live_->model, places, [](const std::string&) {});
    QVERIFY(!pane.user_config_button()->isEnabled());
    QCOMPARE(pane.user_config_line()->text(),
             QString("No Ghostty config found. Ghostty reads ~/xdg/ghostty/config.ghostty."));

    QVERIFY(QDir().mkpath(config + "/ghostty/config"));  // a folder by that name
    QFile second(config + "/ghostty/config.ghostty");
    QVERIFY(second.open(QIODevice::WriteOnly));
    second.close();
    pane.FindUserConfig();
    QCOMPARE(pane.user_config(), std::optional<std::string>((config + "/ghostty/config.ghostty").toStdString()));
    QVERIFY(pane.user_config_button()->isEnabled());
    QCOMPARE(pane.user_config_line()->text(), QString("~/xdg/ghostty/config.ghostty"));

    QVERIFY(QDir(config + "/ghostty/config").removeRecursively());
    QFile first(config + "/ghostty/config");
    QVERIFY(first.open(QIODevice::WriteOnly));
    first.close();
    pane.FindUserConfig();
    QCOMPARE(pane.user_config(), std::optional<std::string>((config + "/ghostty/config").toStdString()));
  }

  // "Open Corvane Overlay" on a fresh home makes the folder 0700 and an
  // empty file 0600 at the terminal's own overlay path and opens it; again,
  // it leaves the file as it is; a link there is left alone; a path it
  // cannot create gives the red line and opens nothing.
  void Overlay() {
    QTemporaryDir dir;
    ConfigPlaces places{dir.path().toStdString(), dir.path().toStdString() + "/.config"};
    std::vector<std::string> opened;
    TerminalPane pane(&live_->model, places, [&](const std::string& path) { opened.push_back(path); });
    QString path = dir.path() + "/.config/corvane/terminal.config";
    QCOMPARE(QString::fromStdString(places.DefaultOverlay()), path);
    QCOMPARE(pane.overlay_line()->text(),
             QString("~/.config/corvane/terminal.config is read after your Ghostty config and applies to Corvane only."));

    pane.overlay_button()->click();
    QCOMPARE(opened, std::vector<std::string>{path.toStdString()});
    QCOMPARE(Mode(dir.path() + "/.config/corvane"), mode_t(0700));
    QCOMPARE(Mode(path), mode_t(0600));
    QCOMPARE(QFileInfo(path).size(), 0);
    QVERIFY(pane.overlay_error()->isHidden());

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("font-size = 15\n");
    file.close();
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    pane.overlay_button()->click();
    QCOMPARE(opened.size(), size_t(2));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("font-size = 15\n"));
    file.close();
    QCOMPARE(Mode(path), mode_t(0640));

    // A link, dangling even: neither followed nor replaced.
    QVERIFY(QFile::remove(path));
    QVERIFY(::symlink((dir.path() + "/elsewhere").toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0);
    pane.overlay_button()->click();
    QCOMPARE(opened.size(), size_t(3));
    QCOMPARE(QFileInfo(path).symLinkTarget(), dir.path() + "/elsewhere");
    QVERIFY(!QFileInfo::exists(dir.path() + "/elsewhere"));
    QVERIFY(pane.overlay_error()->isHidden());

    // The folder's name taken by a file: nothing can be made.
    QTemporaryDir other;
    QFile blocker(other.path() + "/.config");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TerminalPane blocked(&live_->model, ConfigPlaces{other.path().toStdString(), other.path().toStdString() + "/.config"},
                         [&](const std::string& p) { opened.push_back(p); });
    blocked.overlay_button()->click();
    QCOMPARE(opened.size(), size_t(3));
    QVERIFY(!blocked.overlay_error()->isHidden());
    QCOMPARE(blocked.overlay_error()->text(), QString("Could not create ~/.config/corvane/terminal.config."));
    QCOMPARE(QFileInfo(other.path() + "/.config").isFile(), true);
  }

  void Abbreviate_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("shown");
    QTest::newRow("under home") << "/home/u/.config/x" << "/home/u" << "~/.config/x";
    QTest::newRow("home itself") << "/home/u" << "/home/u" << "~";
    QTest::newRow("a sibling with the same start") << "/home/user2/x" << "/home/u" << "/home/user2/x";
    QTest::newRow("elsewhere") << "/etc/x" << "/home/u" << "/etc/x";
    QTest::newRow("root home") << "/x" << "/" << "/x";
  }
  void Abbreviate() {
    QFETCH(QString, path);
    QFETCH(QString, home);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(TerminalFiles::Abbreviate(path.toStdString(), home.toStdString())), shown);
  }

  // The version texts from the build's facts.
  void VersionTexts() {
    QCOMPARE(AppVersion::Text(Info(std::nullopt, std::nullopt, std::nullopt)), std::string("? (?)"));
    QCOMPARE(AppVersion::Text(Info("1.4.0", "212", std::nullopt)), std::string("1.4.0 (212)"));
    QCOMPARE(AppVersion::Commit(Info("1.4.0", "212", std::nullopt)), std::string("dev"));
    QCOMPARE(AppVersion::DistinctCommit(Info("1.4.0", "212", std::nullopt)), std::optional<std::string>("dev"));
    QCOMPARE(AppVersion::DistinctCommit(Info("1.4.0", "212", "v1.4.0")), std::nullopt);
    QCOMPARE(AppVersion::DistinctCommit(Info("1.4.0", "212", "v1.4.0-2-gabc")),
             std::optional<std::string>("v1.4.0-2-gabc"));
    QCOMPARE(AppVersion::DistinctCommit(Info(std::nullopt, "212", "v1.4.0")), std::optional<std::string>("v1.4.0"));

    // This build: its version, and a commit that git or "unknown" gave.
    VersionInfo current = VersionInfo::Current();
    QCOMPARE("v" + current.short_version.value_or(""), orvikclient::AppVersion());
    QVERIFY(current.commit.has_value() && !current.commit->empty());

    using Rows = std::vector<UpdatesPane::Row>;
    QCOMPARE(UpdatesPane::VersionRows(Info("1.4.0", "212", "v1.4.0"), std::string("v1.4.0")),
             (Rows{{"Current version:", "1.4.0 (212)"}, {"orvikd:", "v1.4.0"}}));
    QCOMPARE(UpdatesPane::VersionRows(Info("1.4.0", "212", "v1.4.0-2-gabc"), std::nullopt),
             (Rows{{"Current version:", "1.4.0 (212)"}, {"Commit:", "v1.4.0-2-gabc"}, {"orvikd:", "not connected"}}));
    QCOMPARE(UpdatesPane::VersionRows(Info("1.4.0", "212", "v1.4.0"), std::string("v9\x1b")).back().second,
             Visible("v9\u241b"));
    QCOMPARE(UpdatesPane::Note(corvane::updates::Updater::Availability::kNotConfigured),
             std::optional<QString>("Updates are not configured in this build."));
    QCOMPARE(UpdatesPane::Note(corvane::updates::Updater::Availability::kDevBuild),
             std::optional<QString>("Development builds do not check for updates."));

    AboutDetails tagged(Info("1.4.0", "212", "v1.4.0"), std::string("v1.4.0"));
    QCOMPARE(tagged.name, std::string("Corvane"));
    QCOMPARE(tagged.version, std::string("Version 1.4.0 (212)"));
    QCOMPARE(tagged.commit, std::nullopt);
    QCOMPARE(tagged.daemon, std::nullopt);
    QCOMPARE(AboutDetails(Info("1.4.0", "212", "v1.4.0-2-gabc"), std::string("v1.4.0-2-gabc")).daemon, std::nullopt);
    // A daemon of another build of the same version is named.
    QCOMPARE(AboutDetails(Info("1.4.0", "212", "v1.4.0-2-gabc"), std::string("v1.4.0")).daemon,
             std::optional<std::string>("Daemon v1.4.0"));
    QCOMPARE(AboutDetails(Info("1.4.0", "212", "v1.4.0"), std::nullopt).daemon,
             std::optional<std::string>("Daemon not connected"));
    QCOMPARE(AboutDetails(Info("1.4.0", "212", "v1.4.0"), std::string("v1.5.0\x07")).daemon,
             std::optional<std::string>("Daemon v1.5.0\u2407"));
  }

  // The notices the About window opens: the project's own first, then
  // the Debian copyright file of each library the program loads.
  void LicenceNotices() {
    QFile notices(CORVANE_LICENSES);
    QVERIFY2(notices.open(QIODevice::ReadOnly), CORVANE_LICENSES);
    QByteArray text = notices.readAll();
    QVERIFY(text.startsWith("Corvane for Linux\n"));
    for (const char* package : {"==== libqt6core6 ====", "==== libqt6widgets6 ====", "==== libgrpc", "==== libprotobuf",
                                "==== libstdc++6 ===="}) {
      QVERIFY2(text.contains(package), package);
    }
  }

  // The Updates rows and the About window's daemon line with orvikd
  // running, then killed: the line changes as the mirror does, without
  // building anything again. The pane's watch asks Status itself, the
  // window's follows the connection model.
  void VersionsAsTheDaemonStops() {
    corvane::updates::Updater updater("stable");
    VersionInfo info = VersionInfo::Current();
    UpdatesPane updates(&updater, &live_->version, info);
    AboutWindow about(&live_->followed, info, [](const QUrl&) {});
    // The daemon of this build reports the same build commit.
    QTRY_COMPARE_WITH_TIMEOUT(updates.Shown().back().second, QString::fromStdString(AppVersion::Commit(info)),
                              kWaitMs);
    QCOMPARE(updates.Shown().front(),
             UpdatesPane::Row("Current version:", QString::fromStdString(AppVersion::Text(info))));
    QCOMPARE(updates.note()->text(), QString("Updates are not configured in this build."));
    QTRY_VERIFY_WITH_TIMEOUT(about.daemon_row()->isHidden(), kWaitMs);
    QCOMPARE(about.windowTitle(), QString("About Corvane"));
    QCOMPARE(about.version_line()->text(), "Version " + QString::fromStdString(AppVersion::Text(info)));

    // What each change showed, since the daemon may be back at once.
    QStringList rows;
    QStringList lines;
    QObject::connect(&live_->version, &DaemonVersionWatch::Changed, &updates,
                     [&] { rows << updates.Shown().back().second; });
    QObject::connect(&live_->followed, &DaemonVersionWatch::Changed, &about, [&] {
      lines << (about.daemon_row()->isHidden() ? QString("<hidden>") : about.daemon_line()->text());
    });
    live_->home.KillDaemon();
    QTRY_VERIFY_WITH_TIMEOUT(rows.contains("not connected"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(lines.contains("Daemon not connected"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(live_->state.connected(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(updates.Shown().back().second, QString::fromStdString(AppVersion::Commit(info)),
                              kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(about.daemon_row()->isHidden(), kWaitMs);
  }
};

QTEST_MAIN(SettingsPanesTest)
#include "settings_panes_test.moc"
