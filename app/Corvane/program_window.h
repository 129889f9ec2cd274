// The main window as the program builds it: the controller over the
// program's objects, with the main menu from the shortcut table, the
// settings file that keeps the window's and the sidebar's user defaults,
// and the settings and About windows it makes on first use; the toolbar's
// connection capsule and Open In menu, and the settings' Daemon pane and
// Open In rows, over one connection model of the window's life.
//
//   QSettings settings(SettingsPath(), QSettings::IniFormat);
//   auto window = MakeProgramWindow({.state = &state, .commands = &commands, .terminal = &terminal,
//                                    .orvik_path = orvik, .settings = &settings});
//   window->ShowInFront();
//
// Shared by the program and its fixture mode. Main thread only.
#ifndef CORVANE_APP_PROGRAM_WINDOW_H_
#define CORVANE_APP_PROGRAM_WINDOW_H_

#include <QSettings>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/Corvane/Window/main_window_controller.h"

namespace corvane::updates {
class Updater;
}
namespace corvane::settings {
class ForgeTokenSync;
}
namespace corvane::orvikclient {
class DaemonLaunching;
}

namespace corvane::app {

struct ProgramWindowParts {
  state::DaemonState* state = nullptr;
  state::DaemonCommands* commands = nullptr;
  vitrel::TerminalApp* terminal = nullptr;
  std::string orvik_path;  // what the terminals run for `attach`
  QSettings* settings = nullptr;
  updates::Updater* updater = nullptr;  // none: "Check for Updates…" stays off, and no settings window
  settings::ForgeTokenSync* token_sync = nullptr;  // none: no settings window
  std::string channel;                             // the build's release channel
  // Restarts and kills orvikd; none: no connection capsule, no Daemon pane.
  orvikclient::DaemonLaunching* launcher = nullptr;
  std::function<void()> quit;           // "Quit Corvane"; QCoreApplication::quit when empty
  std::function<void()> beep;           // the system beep when empty
};

// The window, built but not shown, with its menu bar.
std::unique_ptr<window::MainWindowController> MakeProgramWindow(const ProgramWindowParts& parts);

// The application's own settings: "corvane.conf" in $XDG_CONFIG_HOME/corvane
// (~/.config/corvane when unset or not absolute), INI format.
QString SettingsPath();

}  // namespace corvane::app

#endif  // CORVANE_APP_PROGRAM_WINDOW_H_
