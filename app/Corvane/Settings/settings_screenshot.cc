// Pictures of the settings window for review by eye: each tab of the dev
// channel's window over a made-up mirror (one key pinned by config.toml,
// a pasted-file age outside the fixed list), and the About window. The
// daemon is never reached: the Daemon tab has no status, and the version
// watch says it runs another version.
//
//   corvane_settings_screenshot <folder>   # general.png ... daemon.png, about.png
#include <QApplication>
#include <QDir>
#include <QPromise>
#include <QTest>
#include <cstdio>

#include "app/Corvane/Settings/about_window.h"
#include "app/Corvane/Settings/settings_window.h"
#include "app/Corvane/Settings/system_notification_authorizer.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"

namespace v1 = corvane::v1;
using namespace corvane::settings;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonError;

namespace {

v1::Snapshot Mirror() {
  v1::Snapshot s;
  struct Row {
    const char* key;
    const char* value;
    v1::SettingSource source;
  };
  // 48h0m0s is none of the five fixed ages, so the General pop-up gets a sixth entry with that
  // text.
  for (const Row& r : {Row{"confirm_busy_close", "true", v1::SETTING_SOURCE_STORED},
                       Row{"attachment_max_age", "48h0m0s", v1::SETTING_SOURCE_STORED},
                       Row{"shell_integration", "false", v1::SETTING_SOURCE_CONFIG_FILE},
                       Row{"terminal_theme", "true", v1::SETTING_SOURCE_DEFAULT},
                       Row{"notifications", "true", v1::SETTING_SOURCE_DEFAULT}}) {
    v1::Setting* setting = s.add_settings();
    setting->set_key(r.key);
    setting->set_value(r.value);
    setting->set_source(r.source);
  }
  return s;
}

// Handling one event can post others, as a layout request leads to a repaint, so one pass may
// leave a window half laid out. The count is bounded so that a widget which keeps posting cannot
// hang the run.
void Drain() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // QApplication has already taken Qt's own options out of argc: "-platform offscreen out" starts
  // as 4 and arrives here as 2. Exit code 2 means wrong usage, 1 a picture that could not be
  // saved.
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane_settings_screenshot <folder>\n");
    return 2;
  }
  // The folder is not created here; if it is missing, the first save fails.
  QDir out(QString::fromLocal8Bit(argv[1]));
  corvane::state::DaemonState state{std::chrono::system_clock::now()};
  state.Apply(StreamUpdate::Snapshot(Mirror()));
  corvane::state::DaemonCommands commands{
      []() -> corvane::errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
        return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
      }};
  // The answer is finished before it is returned, and the future keeps the shared result after the
  // local promise is gone. Without finish(), the promise's destructor would cancel it.
  DaemonVersionWatch version{&state, [] {
                               QPromise<corvane::errs::Result<v1::StatusResponse>> answer;
                               answer.start();
                               v1::StatusResponse status;
                               status.set_daemon_version("v0.1.1");
                               answer.addResult(status);
                               answer.finish();
                               return answer.future();
                             }};
  corvane::updates::Updater updater("dev");
  ForgeKeychain keychain(ForgeKeychain::DefaultService());
  ForgeTokenSync sync(keychain, commands);
  SystemNotificationAuthorizer authorizer;

  // Never asked to start anything: the picture has no restart.
  corvane::orvikclient::DaemonLauncher launcher("/nonexistent/orvik", std::chrono::seconds(1), std::chrono::seconds(1),
                                                std::chrono::seconds(1));
  corvane::connection::ConnectionModel connection(&state, &launcher, commands, "dev", QDir::homePath().toStdString());
  corvane::connection::SystemTicker ticker;
  QString home = QDir::homePath();
  // Parts holds plain pointers to the locals above. The window is declared after them and so is
  // destroyed first; keep that order.
  SettingsWindow::Parts parts;
  parts.state = &state;
  parts.commands = commands;
  parts.channel = "dev";
  parts.updater = &updater;
  parts.token_sync = &sync;
  parts.authorizer = &authorizer;
  parts.daemon_version = &version;
  parts.places = {home.toStdString(), (home + "/.config").toStdString()};
  parts.open_url = [](const QUrl&) {};
  parts.open_file = [](const std::string&) {};
  parts.connection = &connection;
  parts.ticker = &ticker;
  SettingsWindow window(std::move(parts));
  window.Present();
  // Only a warning: grab() paints the widget into a pixmap instead of copying the screen, so the
  // pictures can still be taken.
  if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "corvane_settings_screenshot: never shown\n");
  for (SettingsSection section :
       {SettingsSection::kGeneral, SettingsSection::kAccounts, SettingsSection::kNotifications, SettingsSection::kUsage,
        SettingsSection::kTerminal, SettingsSection::kUpdates, SettingsSection::kDaemon}) {
    // Present switches the tab, and Drain must run before grab() so that the new tab is laid out.
    window.Present(section);
    Drain();
    // The label becomes the file name, "General" giving general.png, so changing a label renames
    // its picture.
    QString name = SectionLabel(section).toLower() + ".png";
    // The .png suffix picks the format. The first failure ends the run and leaves the earlier
    // pictures in the folder.
    if (!window.grab().save(out.filePath(name))) {
      std::fprintf(stderr, "corvane_settings_screenshot: %s was not taken\n", qPrintable(name));
      return 1;
    }
  }

  // Shares the watch with the settings window, so its daemon line is judged by the same v0.1.1
  // against this build's commit.
  AboutWindow about(&version, VersionInfo::Current(), [](const QUrl&) {});
  about.Present();
  Drain();
  if (!about.grab().save(out.filePath("about.png"))) {
    std::fprintf(stderr, "corvane_settings_screenshot: about.png was not taken\n");
    return 1;
  }
  return 0;
}
