// The terminal's configuration: "key = value" lines, read by our own engine,
// and the effective values they give in a plain struct.
//
//   ConfigReader reader({.scheme = ColorScheme::kDark, .read = ReadConfigFile});
//   reader.ApplyFile("/home/u/.config/ghostty/config", /*optional=*/true);
//   reader.ApplyText("clipboard-read = ask\n", "<final>");
//   TerminalConfig config = reader.Finish();
//   for (const Diagnostic& d : reader.diagnostics()) ...
//
// Lines: blank lines and lines starting with "#" are skipped; every other
// line is "key = value", white space around both trimmed, and a later line
// for a key replaces an earlier one. A value in double quotes is taken
// without them, with \" and \\ read as " and \. An empty value puts the
// key back to its default. A line the engine refuses leaves everything as
// it was and gives one Diagnostic; nothing is ever fatal.
//
// Keys:
//   font-family, font-size                  text; a size above 0, at most 512
//   foreground, background, cursor-color, cursor-text, selection-foreground,
//   selection-background                    #rrggbb, rrggbb or #rgb
//   palette                                 N=colour, N from 0 to 255
//   theme                                   a name, or light:NAME,dark:NAME;
//                                           the scheme given to the reader
//                                           picks one (see Theme below)
//   background-opacity                      0 to 1
//   window-padding-x, window-padding-y      N or N,M (left,right / top,bottom)
//   window-padding-balance                  true or false
//   window-padding-color                    background, extend, extend-always
//   clipboard-read, clipboard-write         allow, deny or ask
//   command, initial-command, input         text
//   keybind                                 see keymap.h
//   config-file                             a file read after this one ends
//
// Includes: "config-file = PATH" reads PATH once the including file has
// been read to its end, in the order of their lines, each one's own
// includes after it. A relative PATH is relative to the including file's
// folder ("~/" is the home folder); a "?" in front makes a missing file
// silent. A file that includes itself through any chain is refused with a
// diagnostic, and so is an include beyond the 64th file of one reader.
//
// Theme: a theme is a file of colour lines. A theme name is one of the two
// built in ("Corvane Light", "Corvane Dark"), an absolute path, or a file
// of that name in the user's theme folder. Its colours take the place of
// the theme line itself: a colour line after it wins over the theme, one
// before it loses.
//
// The engine reads text given to it; files only through the ReadFile
// function of its options, so a test or a fuzzer can serve includes from
// memory. Not thread-safe; one reader per build.
#ifndef CORVANE_VITREL_CORE_TERMINAL_CONFIG_H_
#define CORVANE_VITREL_CORE_TERMINAL_CONFIG_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Vitrel/Core/clipboard.h"
#include "app/Vitrel/Core/keymap.h"
#include "core/internal/errs/result.h"
#include "core/internal/vt/colors.h"

namespace corvane::vitrel {

enum class ColorScheme { kLight, kDark };
enum class PaddingColor { kBackground, kExtend, kExtendAlways };

struct TerminalColors {
  vt::Rgb foreground{0xdc, 0xdc, 0xdc};
  vt::Rgb background{0x1e, 0x1e, 0x1e};
  // None: the widget's own choice (the foreground for the cursor,
  // reversed cells for the selection).
  std::optional<vt::Rgb> cursor;
  std::optional<vt::Rgb> cursor_text;
  std::optional<vt::Rgb> selection_foreground;
  std::optional<vt::Rgb> selection_background;
  std::array<vt::Rgb, 256> palette = DefaultPalette();

  static std::array<vt::Rgb, 256> DefaultPalette();
  bool operator==(const TerminalColors&) const = default;
};

struct Padding {
  uint32_t left = 2, right = 2, top = 2, bottom = 2;
  bool operator==(const Padding&) const = default;
};

// The effective values.
struct TerminalConfig {
  TerminalColors colors;
  std::string font_family;  // empty: the widget's monospace default
  double font_size = 12;
  double background_opacity = 1;
  Padding padding;
  bool padding_balance = false;
  PaddingColor padding_color = PaddingColor::kBackground;
  ClipboardAccess clipboard_read = ClipboardAccess::kAsk;
  ClipboardAccess clipboard_write = ClipboardAccess::kAsk;
  std::string command;
  std::string initial_command;
  std::string input;
  std::string theme;  // the theme line's value as written; empty for none
  Keymap keymap = Keymap::Defaults();

  bool operator==(const TerminalConfig&) const = default;
};

// One refused line: the file (or the name the text was given), the line
// number from 1 (0 for a file that could not be read at all), and what was
// wrong, outside input quoted and cut short.
struct Diagnostic {
  std::string file;
  int line = 0;
  std::string text;

  bool operator==(const Diagnostic&) const = default;
};

class ConfigReader {
 public:
  // The file's content; an error wrapping sys::ErrNotExist for a missing
  // file (the "?" of an include silences that one only).
  using ReadFile = std::function<errs::Result<std::string>(const std::string& path)>;

  struct Options {
    ColorScheme scheme = ColorScheme::kLight;
    // Null: every include and every theme by file is refused.
    ReadFile read;
    std::string home;       // for "~/"; empty: "~/" is refused
    std::string theme_dir;  // the user's theme folder; empty: none
  };

  explicit ConfigReader(Options options);

  // Applies the lines of text as the file named file. Relative includes
  // resolve against file's folder when file is an absolute path, and are
  // refused otherwise.
  void ApplyText(std::string_view text, const std::string& file);

  // Reads path (absolute) and applies it. A missing file is a diagnostic
  // unless optional; a folder or an unreadable file always is.
  void ApplyFile(const std::string& path, bool optional);

  // The effective values of everything applied so far.
  TerminalConfig Finish() const;

  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }

 private:
  struct Colour {
    std::optional<vt::Rgb> value;  // none: the default
    uint64_t seq = 0;              // 0: never set
  };
  struct Include {
    std::string path;
    bool optional;
    int line;
  };
  static constexpr int kColourSlots = 256 + 6;

  void ApplyLine(std::string_view line, const std::string& file, int number, std::vector<Include>& includes);
  errs::Error SetTheme(std::string_view value);
  // The theme's text, and in source the name its diagnostics carry.
  errs::Result<std::string> ThemeText(const std::string& name, std::string& source);
  void Refuse(const std::string& file, int line, std::string text);
  void Load(const std::string& path, bool optional, const std::string& from, int line);

  Options options_;
  TerminalConfig values_;
  std::array<Colour, kColourSlots> colours_;
  std::array<std::optional<vt::Rgb>, kColourSlots> theme_colours_;
  uint64_t theme_seq_ = 0;
  uint64_t seq_ = 0;
  std::vector<std::string> chain_;  // the files being read, outermost first
  int files_ = 0;
  std::vector<Diagnostic> diagnostics_;
};

// The usual reader of ConfigReader: sys::ReadFile with a 1 MiB bound.
errs::Result<std::string> ReadConfigFile(const std::string& path);

// value as a double-quoted configuration value (backslashes and double
// quotes escaped), or none when it holds a control character, which no
// line can carry.
std::optional<std::string> QuoteConfigValue(std::string_view value);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_TERMINAL_CONFIG_H_
