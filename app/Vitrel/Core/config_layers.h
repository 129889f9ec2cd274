// The terminal configuration the application uses, built in layers, each
// later one overriding what the earlier ones set:
//   1. release lines: unbind lines for the default tab and split keys, so
//      the application's menus own them unless the user binds them again;
//   2. the user's own file of the terminal kit the application stands in
//      for ($XDG_CONFIG_HOME/ghostty/config, else .../config.ghostty) and
//      the files it includes;
//   3. the theme lines (ThemeLines): the product theme when it is on, and
//      the window padding and opaque background either way;
//   4. the application's overlay file, when one is there and is no folder;
//   5. the final lines: unbind lines for the application's shortcut keys,
//      the paste key and the find panel's escape key, empty launch
//      settings (each surface brings its own command), clipboard reads
//      that always ask and clipboard writes that ask or are allowed.
//
//   LoadOptions o;
//   o.places = ConfigPlaces::FromEnvironment();
//   o.overlay = o.places.DefaultOverlay();
//   o.theme = ThemeLines(/*enabled=*/true);
//   o.unbind = shortcut_triggers;
//   LoadedConfig c = LoadTerminalConfig(o);
//
// Never fails: every refused line is a diagnostic, also logged at error
// level as "terminal config" with its file, line and text. The lines the
// application adds are read as text, never through temporary files.
#ifndef CORVANE_VITREL_CORE_CONFIG_LAYERS_H_
#define CORVANE_VITREL_CORE_CONFIG_LAYERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Vitrel/Core/keymap.h"
#include "app/Vitrel/Core/terminal_config.h"
#include "core/internal/log/logger.h"

namespace corvane::vitrel {

// Where the user's files are.
struct ConfigPlaces {
  std::string home;
  std::string config_home;  // $XDG_CONFIG_HOME, or home + "/.config"

  // The home folder ($HOME, else the password database) and
  // $XDG_CONFIG_HOME, which counts only when it is an absolute path.
  static ConfigPlaces FromEnvironment();

  // The user's kit files in search order: config_home + "/ghostty/config",
  // then config_home + "/ghostty/config.ghostty". The first that exists and
  // is not a folder is the one read.
  std::vector<std::string> UserFileCandidates() const;
  // The user's kit themes: config_home + "/ghostty/themes".
  std::string UserThemeFolder() const;
  // Our own overlay: config_home + "/corvane/terminal.config".
  std::string DefaultOverlay() const;
};

struct LoadOptions {
  ConfigPlaces places;
  ColorScheme scheme = ColorScheme::kLight;
  std::vector<std::string> release = LayoutDefaultTriggers();
  std::vector<std::string> theme;      // configuration lines
  std::optional<std::string> overlay;  // a file path
  std::vector<std::string> unbind;     // the application's triggers
  bool confirm_clipboard_write = false;
  log::Logger logger = log::Default();
};

struct LoadedConfig {
  TerminalConfig config;
  std::vector<Diagnostic> diagnostics;
};

LoadedConfig LoadTerminalConfig(const LoadOptions& options);

// The five lines that go with the product theme, on or off: an opaque
// background and a padding of 12 by 8, balanced, in the background colour.
const std::vector<std::string>& ThemeSettings();

// When enabled, the line choosing the built-in light and dark themes by
// colour scheme, then ThemeSettings; otherwise ThemeSettings alone.
std::vector<std::string> ThemeLines(bool enabled);

// The text of the final lines (layer 5).
std::string FinalLines(const std::vector<std::string>& unbind, bool confirm_clipboard_write);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_CONFIG_LAYERS_H_
