// TerminalFiles: the files behind the Terminal pane. Where the user's own
// terminal configuration is looked for (the terminal's own search, see
// vitrel::ConfigPlaces), the application's overlay file created empty on
// request, and opening a file for editing.
//
//   vitrel::ConfigPlaces places = vitrel::ConfigPlaces::FromEnvironment();
//   if (errs::Error err = TerminalFiles::EnsureOverlay(places.DefaultOverlay())) ...;
//   TerminalFiles::Open(places.DefaultOverlay());
//
// Main thread only (the file work is synchronous and small).
#ifndef CORVANE_SETTINGS_TERMINAL_FILES_H_
#define CORVANE_SETTINGS_TERMINAL_FILES_H_

#include <optional>
#include <string>

#include "app/Vitrel/Core/config_layers.h"
#include "core/internal/errs/error.h"

namespace corvane::settings {

class TerminalFiles {
 public:
  TerminalFiles() = delete;

  // The first of places' user file candidates that exists and is not a
  // folder (a link to a file counts), or none.
  static std::optional<std::string> FindUserConfig(const vitrel::ConfigPlaces& places);

  // Makes sure a file is at path: its missing folders are made 0700
  // (existing ones are left as they are), then the file is created empty,
  // 0600, exclusively and without following a link. Anything already at
  // path, a file, a folder or a link, counts as success and is not touched.
  static errs::Error EnsureOverlay(const std::string& path);

  // Opens path with the desktop's default application for it; when there
  // is none, shows it in the file manager. A failure is only logged, as
  // "open <name>: <reason>".
  static void Open(const std::string& path);

  // path with the home folder written as "~".
  static std::string Abbreviate(const std::string& path, const std::string& home);
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_TERMINAL_FILES_H_
