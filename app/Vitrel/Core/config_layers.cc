/*
 * Settles precedence purely by the order of calls on one ConfigReader: LoadTerminalConfig applies
 * texts and files in turn, so moving a call changes which setting wins. ConfigPlaces turns the
 * environment into paths, and the line builders make configuration text that passes through the
 * same reader as the user's files. Text without a file is applied under a bracketed name such as
 * <theme>.
 */
#include "app/Vitrel/Core/config_layers.h"

#include <sys/stat.h>

#include "app/Vitrel/Core/themes.h"
#include "core/internal/paths/paths.h"

namespace corvane::vitrel {
namespace {

bool IsFile(const std::string& path) {
  // stat follows symbolic links, so a link to a file counts. A path that can't be examined reads
  // as absent.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace

ConfigPlaces ConfigPlaces::FromEnvironment() {
  ConfigPlaces p;
  auto home = paths::HomeDir();
  if (home.ok()) p.home = *home;
  p.config_home = paths::Env::FromProcess().xdg_config_home;
  // If no home folder was found, home is empty and this gives "/.config".
  if (p.config_home.empty()) p.config_home = p.home + "/.config";
  return p;
}

std::vector<std::string> ConfigPlaces::UserFileCandidates() const {
  return {config_home + "/ghostty/config", config_home + "/ghostty/config.ghostty"};
}

std::string ConfigPlaces::UserThemeFolder() const { return config_home + "/ghostty/themes"; }

std::string ConfigPlaces::DefaultOverlay() const { return config_home + "/corvane/terminal.config"; }

const std::vector<std::string>& ThemeSettings() {
  static const std::vector<std::string> lines = {
      "background-opacity = 1",
      "window-padding-x = 12",
      "window-padding-y = 8",
      "window-padding-balance = true",
      "window-padding-color = background",
  };
  return lines;
}

std::vector<std::string> ThemeLines(bool enabled) {
  std::vector<std::string> lines;
  if (enabled) {
    // Both dereferences rely on the built-in theme names being quotable.
    lines.push_back("theme = light:" + *QuoteConfigValue(kLightThemeName) +
                    ",dark:" + *QuoteConfigValue(kDarkThemeName));
  }
  lines.insert(lines.end(), ThemeSettings().begin(), ThemeSettings().end());
  return lines;
}

std::string FinalLines(const std::vector<std::string>& unbind, bool confirm_clipboard_write) {
  std::string text = UnbindLines(unbind) + UnbindLines(PasteTriggers()) + UnbindLines(SearchTriggers());
  // An empty value clears what an earlier layer set: a user's "command = /bin/fish" ends as "".
  text += "command =\n";
  text += "initial-command =\n";
  text += "input =\n";
  text += "clipboard-read = ask\n";
  text += confirm_clipboard_write ? "clipboard-write = ask\n" : "clipboard-write = allow\n";
  return text;
}

LoadedConfig LoadTerminalConfig(const LoadOptions& o) {
  ConfigReader reader(
      {.scheme = o.scheme, .read = ReadConfigFile, .home = o.places.home, .theme_dir = o.places.UserThemeFolder()});
  if (!o.release.empty()) reader.ApplyText(UnbindLines(o.release), "<release>");
  for (const std::string& candidate : o.places.UserFileCandidates()) {
    if (IsFile(candidate)) {
      reader.ApplyFile(candidate, /*optional=*/true);
      // One file at most is read: with both present, config.ghostty is ignored.
      break;
    }
  }
  if (!o.theme.empty()) reader.ApplyText(Lines(o.theme), "<theme>");
  if (o.overlay && IsFile(*o.overlay)) reader.ApplyFile(*o.overlay, /*optional=*/true);
  reader.ApplyText(FinalLines(o.unbind, o.confirm_clipboard_write), "<final>");

  // Braced initialisers run left to right, so Finish comes before the diagnostics are read.
  LoadedConfig out{reader.Finish(), reader.diagnostics()};
  for (const Diagnostic& d : out.diagnostics) {
    o.logger.Error("terminal config", {{"file", d.file}, {"line", d.line}, {"text", d.text}});
  }
  return out;
}

}  // namespace corvane::vitrel
