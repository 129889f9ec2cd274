/*
 * Turns "key = value" text into a TerminalConfig, one line at a time, keeping a list of the lines
 * it refused. ApplyText splits the text and hands each line to ApplyLine, which either changes the
 * reader's state or adds a diagnostic, then loads the includes it gathered, so text and files
 * recurse through Load. Plain values go straight into values_. Colours are held apart, those of
 * the lines in one array and those of the theme in another, each stamped from the shared counter
 * seq_, and Finish compares the stamps to merge them. Finish changes nothing, so more text may be
 * applied after it.
 */
#include "app/Vitrel/Core/terminal_config.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "app/Vitrel/Core/themes.h"
#include "core/internal/errs/error.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"

namespace corvane::vitrel {
namespace {

// Counts attempts to read over the reader's whole life, includes and theme files together; a read
// that fails uses one up too.
constexpr int kMaxFiles = 64;
// Holds "\r" so that files with CRLF line ends parse alike; "\n" is not needed because lines are
// cut there first.
constexpr std::string_view kLineSpace = " \t\r";

// Slots after the 256 palette entries.
constexpr int kForeground = 256;
constexpr int kBackground = 257;
constexpr int kCursor = 258;
constexpr int kCursorText = 259;
constexpr int kSelectionForeground = 260;
// The highest slot. kColourSlots in the header (256 + 6) has to stay one above it, since slots
// index the reader's arrays without a bounds check.
constexpr int kSelectionBackground = 261;

// The keys other than the colours, keybind and theme.
constexpr std::string_view kKeys[] = {
    "font-family", "font-size", "background-opacity", "window-padding-x", "window-padding-y",
    "window-padding-balance", "window-padding-color", "clipboard-read", "clipboard-write", "command",
    "initial-command", "input", "config-file"};

struct ColourKey {
  std::string_view key;
  int slot;
};
// Another single colour needs a slot above, an entry here and a line in Finish; IsColourKey and
// ParseColourLine both read this table, so they agree on the keys.
constexpr ColourKey kColourKeys[] = {
    {"foreground", kForeground},
    {"background", kBackground},
    {"cursor-color", kCursor},
    {"cursor-text", kCursorText},
    {"selection-foreground", kSelectionForeground},
    {"selection-background", kSelectionBackground},
};

// The length picks the form and vt::ParseColor judges the digits. "red" has three characters, so
// it is widened to "#rreedd" and refused there, while "#12345" has five and fails without being
// parsed.
errs::Result<vt::Rgb> ParseRgb(std::string_view value) {
  std::optional<vt::Rgb> rgb;
  std::string_view hex = value.substr(0, 1) == "#" ? value.substr(1) : value;
  if (hex.size() == 3) {
    // #rgb as in CSS, each digit doubled (X11 would read #f00 as f0 0 0).
    std::string wide = {'#', hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    rgb = vt::ParseColor(wide);
  } else if (hex.size() == 6) {
    rgb = vt::ParseColor("#" + std::string(hex));
  }
  if (!rgb) return errs::Errorf("bad colour {}", strfmt::QuoteBounded(value));
  return *rgb;
}

// The whole of s must be the number: no spaces, no leading "+", no text after it. On "12x" out may
// already hold 12 when false comes back, so callers parse into a local and copy it once the checks
// pass.
template <typename N>
bool ParseNumber(std::string_view s, N& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// A colour line of a configuration or a theme: the slot it sets and the
// colour, none for "back to the default". Whether key is a colour key at
// all is the caller's question (IsColourKey).
errs::Error ParseColourLine(std::string_view key, std::string_view value, std::vector<int>& slots,
                            std::optional<vt::Rgb>& rgb) {
  if (key == "palette") {
    if (value.empty()) {
      // One empty line resets the whole palette: all 256 slots are listed and rgb stays none.
      for (int i = 0; i < 256; ++i) slots.push_back(i);
      return {};
    }
    size_t eq = value.find('=');
    int index = -1;
    // index is signed, so "-1" does parse and needs the range check. value is what follows the
    // first "=" of the line: "palette = 3=#0000ff" arrives as "3=#0000ff" and gives index 3.
    if (eq == std::string_view::npos || !ParseNumber(strfmt::Trim(value.substr(0, eq), kLineSpace), index) ||
        index < 0 || index > 255) {
      return errs::Errorf("bad palette entry {}", strfmt::QuoteBounded(value));
    }
    // "3=" leaves an empty colour, which ParseRgb refuses; a single entry has no reset of its own.
    auto c = ParseRgb(strfmt::Trim(value.substr(eq + 1), kLineSpace));
    if (!c.ok()) return c.error();
    slots.push_back(index);
    rgb = *c;
    return {};
  }
  for (const ColourKey& k : kColourKeys) {
    if (k.key != key) continue;
    // The slot is listed before the colour is parsed, so after an error slots may not be empty and
    // callers must drop it.
    slots.push_back(k.slot);
    if (value.empty()) return {};
    auto c = ParseRgb(value);
    if (!c.ok()) return c.error();
    rgb = *c;
    return {};
  }
  return errs::Errorf("unknown key {}", strfmt::QuoteBounded(key));
}

bool IsColourKey(std::string_view key) {
  if (key == "palette") return true;
  return std::any_of(std::begin(kColourKeys), std::end(kColourKeys), [&](const ColourKey& k) { return k.key == key; });
}

// A double-quoted value without its quotes, or the value as it is.
errs::Result<std::string> Unquote(std::string_view value) {
  if (value.empty() || value[0] != '"') return std::string(value);
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') {
      // The closing quote has to be the last character, so "a"b is an error rather than a followed
      // by b.
      if (i + 1 != value.size()) return errs::New("text after the closing quote");
      return out;
    }
    if (c == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) c = value[++i];
    out += c;
  }
  return errs::New("unterminated quote");
}

errs::Result<bool> ParseBool(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return errs::Errorf("bad boolean {}", strfmt::QuoteBounded(value));
}

errs::Result<ClipboardAccess> ParseAccess(std::string_view value) {
  if (value == "allow") return ClipboardAccess::kAllow;
  if (value == "deny") return ClipboardAccess::kDeny;
  if (value == "ask") return ClipboardAccess::kAsk;
  return errs::Errorf("bad clipboard access {}", strfmt::QuoteBounded(value));
}

// "N" or "N,M", each at most 4096.
errs::Error ParsePadding(std::string_view value, uint32_t& a, uint32_t& b) {
  // Without a comma this is npos, and substr(0, npos) takes the whole value; y then copies x, so
  // "9" gives 9 and 9.
  size_t comma = value.find(',');
  uint32_t x = 0, y = 0;
  bool ok = ParseNumber(strfmt::Trim(value.substr(0, comma), kLineSpace), x);
  y = x;
  if (ok && comma != std::string_view::npos) ok = ParseNumber(strfmt::Trim(value.substr(comma + 1), kLineSpace), y);
  if (!ok || x > 4096 || y > 4096) return errs::Errorf("bad padding {}", strfmt::QuoteBounded(value));
  // Written last, since a and b refer straight to the live padding and a refused line must leave
  // both sides as they were.
  a = x;
  b = y;
  return {};
}

// One side of a theme value: a quoted or a plain name, up to a comma.
errs::Result<std::string> ThemeName(std::string_view& rest) {
  if (!rest.empty() && rest[0] == '"') {
    size_t i = 1;
    for (; i < rest.size(); ++i) {
      if (rest[i] == '\\') {
        // Skips the escaped character so that \" does not end the name, matching Unquote. After a
        // trailing backslash i ends beyond rest.size(), hence the >= below.
        ++i;
      } else if (rest[i] == '"') {
        break;
      }
    }
    if (i >= rest.size()) return errs::New("unterminated quote");
    auto name = Unquote(rest.substr(0, i + 1));
    rest.remove_prefix(i + 1);
    return name;
  }
  size_t comma = rest.find(',');
  std::string name(strfmt::Trim(rest.substr(0, comma), kLineSpace));
  rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma);
  return name;
}

// Built on first use and not destroyed, so the reference stays valid up to the program's exit.
const TerminalConfig& Defaults() {
  static const TerminalConfig* defaults = new TerminalConfig;
  return *defaults;
}

std::string Folder(const std::string& file) { return std::filesystem::path(file).parent_path().string(); }

}  // namespace

std::array<vt::Rgb, 256> TerminalColors::DefaultPalette() {
  std::array<vt::Rgb, 256> p;
  for (int i = 0; i < 256; ++i) p[i] = vt::DefaultPaletteColor(i);
  return p;
}

ConfigReader::ConfigReader(Options options) : options_(std::move(options)) {}

void ConfigReader::Refuse(const std::string& file, int line, std::string text) {
  diagnostics_.push_back(Diagnostic{file, line, std::move(text)});
}

// Includes wait until the last line has been applied, so an included file overrides its includer
// even where the includer sets the key below the "config-file" line. A last line without "\n" is
// applied too.
void ConfigReader::ApplyText(std::string_view text, const std::string& file) {
  std::vector<Include> includes;
  int number = 0;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    ++number;
    ApplyLine(text.substr(0, lf), file, number, includes);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  // The chain holds the files whose includes are being loaded, not all files seen: the pop below
  // lets a file be included twice side by side, while nesting it in itself is refused.
  chain_.push_back(file);
  for (const Include& inc : includes) Load(inc.path, inc.optional, file, inc.line);
  chain_.pop_back();
}

void ConfigReader::ApplyFile(const std::string& path, bool optional) {
  // Normalized like the include paths, because Load finds loops by comparing path strings:
  // "/a/../b" and "/b" must come out equal. Symbolic links are not resolved.
  Load(std::filesystem::path(path).lexically_normal().string(), optional, "", 0);
}

void ConfigReader::Load(const std::string& path, bool optional, const std::string& from, int line) {
  auto refuse = [&](std::string text) {
    if (from.empty()) {
      Refuse(path, 0, std::move(text));
    } else {
      Refuse(from, line, std::move(text));
    }
  };
  // Tested ahead of the file limit, so a loop is reported as a loop and uses up no read.
  if (std::find(chain_.begin(), chain_.end(), path) != chain_.end()) {
    refuse("include loop: " + strfmt::Quote(path));
    return;
  }
  if (!options_.read) {
    refuse("files are not read here: " + strfmt::Quote(path));
    return;
  }
  if (files_ >= kMaxFiles) {
    refuse("more than " + std::to_string(kMaxFiles) + " files: " + strfmt::Quote(path));
    return;
  }
  // Counted before the read, so missing files also draw on the limit and a tree of bad includes
  // still comes to an end.
  ++files_;
  auto text = options_.read(path);
  if (!text.ok()) {
    // "?" silences a missing file alone; a folder, an unreadable file, a loop or the limit is
    // still reported.
    if (!(optional && errs::Is(text.error(), sys::ErrNotExist))) refuse(text.error().message());
    return;
  }
  ApplyText(*text, path);
}

void ConfigReader::ApplyLine(std::string_view line, const std::string& file, int number,
                             std::vector<Include>& includes) {
  line = strfmt::Trim(line, kLineSpace);
  // "#" starts a comment only as the first character, so "background = #ff0000" keeps its colour,
  // and text after a value is not cut off as a comment.
  if (line.empty() || line[0] == '#') return;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    Refuse(file, number, "no \"=\" in " + strfmt::QuoteBounded(line));
    return;
  }
  std::string_view key = strfmt::Trim(line.substr(0, eq), kLineSpace);
  std::string_view raw = strfmt::Trim(line.substr(eq + 1), kLineSpace);
  auto refuse = [&](const errs::Error& err) { Refuse(file, number, std::string(key) + ": " + err.message()); };

  // keybind and theme get the raw value because their quotes can enclose just a part of it, as in
  // dark:"Corvane Dark", light:"Corvane Light".
  if (key == "keybind") {
    if (errs::Error err = values_.keymap.Apply(raw)) refuse(err);
    return;
  }
  if (key == "theme") {
    if (errs::Error err = SetTheme(raw)) refuse(err);
    return;
  }
  // A new plain key needs both an entry in kKeys and a branch below; with the entry alone its
  // lines would be accepted and do nothing.
  if (!IsColourKey(key) && std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
    Refuse(file, number, "unknown key " + strfmt::QuoteBounded(key));
    return;
  }
  auto unquoted = Unquote(raw);
  if (!unquoted.ok()) {
    refuse(unquoted.error());
    return;
  }
  const std::string& value = *unquoted;

  if (IsColourKey(key)) {
    std::vector<int> slots;
    std::optional<vt::Rgb> rgb;
    if (errs::Error err = ParseColourLine(key, value, slots, rgb)) {
      refuse(err);
      return;
    }
    // One step per line, shared by all its slots. A reset is stamped too, so "background =" after
    // a theme wins over the theme and gives the default.
    ++seq_;
    for (int slot : slots) colours_[slot] = Colour{rgb, seq_};
    return;
  }
  if (key == "config-file") {
    std::string path = value;
    // The "?" comes off first, so "?~/x" and "?/x" resolve like the paths without it. An empty
    // path is an error here, as an include has no default to go back to.
    bool optional = !path.empty() && path[0] == '?';
    if (optional) path.erase(0, 1);
    if (path.empty()) {
      refuse(errs::New("no file named"));
    } else if (path.substr(0, 2) == "~/") {
      if (options_.home.empty()) {
        refuse(errs::New("no home folder for \"~/\""));
      } else {
        // substr(1) keeps the slash: home "/home/u" and "~/x" give "/home/u/x".
        includes.push_back(
            {std::filesystem::path(options_.home + path.substr(1)).lexically_normal().string(), optional, number});
      }
    } else if (path[0] == '/') {
      includes.push_back({std::filesystem::path(path).lexically_normal().string(), optional, number});
    } else if (file.empty() || file[0] != '/') {
      refuse(errs::Errorf("relative path {} outside a file", strfmt::Quote(path)));
    } else {
      // For file "/cfg/sub/two", "../main" becomes "/cfg/main", the same string Load has in the
      // chain if that file is being read.
      includes.push_back({(std::filesystem::path(Folder(file)) / path).lexically_normal().string(), optional, number});
    }
    return;
  }

  const TerminalConfig& defaults = Defaults();
  TerminalConfig& v = values_;
  if (key == "font-family") {
    v.font_family = value;
  } else if (key == "font-size") {
    double size = defaults.font_size;
    // Written as a negated range so that "nan", which from_chars accepts, is refused: every
    // comparison with NaN is false. The opacity test below relies on the same form.
    if (!value.empty() && (!ParseNumber(value, size) || !(size > 0 && size <= 512))) {
      refuse(errs::Errorf("bad size {}", strfmt::QuoteBounded(value)));
      return;
    }
    v.font_size = size;
  } else if (key == "background-opacity") {
    double o = defaults.background_opacity;
    if (!value.empty() && (!ParseNumber(value, o) || !(o >= 0 && o <= 1))) {
      refuse(errs::Errorf("bad opacity {}", strfmt::QuoteBounded(value)));
      return;
    }
    v.background_opacity = o;
  } else if (key == "window-padding-x" || key == "window-padding-y") {
    bool x = key == "window-padding-x";
    uint32_t& a = x ? v.padding.left : v.padding.top;
    uint32_t& b = x ? v.padding.right : v.padding.bottom;
    if (value.empty()) {
      a = x ? defaults.padding.left : defaults.padding.top;
      b = x ? defaults.padding.right : defaults.padding.bottom;
    } else if (errs::Error err = ParsePadding(value, a, b)) {
      refuse(err);
    }
  } else if (key == "window-padding-balance") {
    // Both arms must have one type, so the default is wrapped in a Result.
    auto b = value.empty() ? errs::Result<bool>(defaults.padding_balance) : ParseBool(value);
    if (!b.ok()) return refuse(b.error());
    v.padding_balance = *b;
  } else if (key == "window-padding-color") {
    // The default is spelled out here and for the clipboard keys below, not taken from Defaults();
    // a changed default in TerminalConfig has to be changed here as well.
    if (value.empty() || value == "background") {
      v.padding_color = PaddingColor::kBackground;
    } else if (value == "extend") {
      v.padding_color = PaddingColor::kExtend;
    } else if (value == "extend-always") {
      v.padding_color = PaddingColor::kExtendAlways;
    } else {
      refuse(errs::Errorf("bad padding colour {}", strfmt::QuoteBounded(value)));
    }
  } else if (key == "clipboard-read" || key == "clipboard-write") {
    auto a = value.empty() ? errs::Result<ClipboardAccess>(ClipboardAccess::kAsk) : ParseAccess(value);
    if (!a.ok()) return refuse(a.error());
    (key == "clipboard-read" ? v.clipboard_read : v.clipboard_write) = *a;
  } else if (key == "command") {
    v.command = value;
  } else if (key == "initial-command") {
    v.initial_command = value;
  } else if (key == "input") {
    v.input = value;
  }
}

// All or nothing for the line itself: names and text are settled before any member changes, so an
// error keeps the previous theme. A bad line inside the theme file is reported under that file and
// skipped, and the rest of the theme still applies.
errs::Error ConfigReader::SetTheme(std::string_view value) {
  if (value.empty()) {
    values_.theme.clear();
    theme_colours_ = {};
    theme_seq_ = 0;
    return {};
  }
  std::string light, dark;
  if (value.substr(0, 6) == "light:" || value.substr(0, 5) == "dark:") {
    std::string_view rest = value;
    while (!rest.empty()) {
      // Sides come in either order, and a repeated side keeps its last name. Each pass removes at
      // least the prefix, so the loop ends.
      bool is_light = rest.substr(0, 6) == "light:";
      if (!is_light && rest.substr(0, 5) != "dark:") return errs::Errorf("bad theme {}", strfmt::QuoteBounded(value));
      rest.remove_prefix(is_light ? 6 : 5);
      auto name = ThemeName(rest);
      if (!name.ok()) return name.error();
      if (name->empty()) return errs::Errorf("bad theme {}", strfmt::QuoteBounded(value));
      (is_light ? light : dark) = std::move(*name);
      rest = strfmt::Trim(rest, kLineSpace);
      if (!rest.empty()) {
        if (rest[0] != ',') return errs::Errorf("bad theme {}", strfmt::QuoteBounded(value));
        rest = strfmt::Trim(rest.substr(1), kLineSpace);
      }
    }
    if (light.empty() || dark.empty()) return errs::New("a theme for light and dark needs both");
  } else {
    std::string_view rest = value;
    auto name = ThemeName(rest);
    if (!name.ok()) return name.error();
    if (!strfmt::Trim(rest, kLineSpace).empty()) return errs::Errorf("bad theme {}", strfmt::QuoteBounded(value));
    light = dark = std::move(*name);
  }
  // Both names had to parse, but the other one is not looked up, so a missing theme for the unused
  // scheme goes unreported.
  const std::string& chosen = options_.scheme == ColorScheme::kDark ? dark : light;
  std::string source;
  auto text = ThemeText(chosen, source);
  if (!text.ok()) return text.error();

  std::array<std::optional<vt::Rgb>, kColourSlots> colours;
  int number = 0;
  for (std::string_view rest = *text; !rest.empty();) {
    size_t lf = rest.find('\n');
    std::string_view line = strfmt::Trim(rest.substr(0, lf), kLineSpace);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    ++number;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string_view key = strfmt::Trim(line.substr(0, eq), kLineSpace);
    // The test for "=" is needed besides the key: with no "=" the key is the whole line, and a
    // bare "palette" would pass as a colour key.
    if (eq == std::string_view::npos || !IsColourKey(key)) {
      Refuse(source, number, "not a colour line in a theme: " + strfmt::QuoteBounded(line));
      continue;
    }
    std::vector<int> slots;
    std::optional<vt::Rgb> rgb;
    auto unquoted = Unquote(strfmt::Trim(line.substr(eq + 1), kLineSpace));
    errs::Error err = unquoted.ok() ? ParseColourLine(key, *unquoted, slots, rgb) : unquoted.error();
    if (err) {
      Refuse(source, number, std::string(key) + ": " + err.message());
      continue;
    }
    // An empty value stores none, which Finish takes as "not in the theme", so a colour set in the
    // configuration shows through even from an earlier line.
    for (int slot : slots) colours[slot] = rgb;
  }
  values_.theme = std::string(value);
  theme_colours_ = colours;
  // The theme takes one stamp for all its colours. "background = #ff0000" then a theme gives 1 and
  // 2, and the theme wins; the other way round the colour has 2 and wins.
  theme_seq_ = ++seq_;
  return {};
}

errs::Result<std::string> ConfigReader::ThemeText(const std::string& name, std::string& source) {
  source = name;
  // Built-in names come first: a file of the same name in the theme folder is not reached, and no
  // read is counted.
  if (auto builtin = BuiltinTheme(name)) return std::string(*builtin);
  std::string path;
  // Reached by theme = "", a quoted empty name; a bare "theme =" clears the theme in SetTheme
  // instead.
  if (name.empty()) return errs::New("no theme named");
  if (name.substr(0, 2) == "~/" && !options_.home.empty()) {
    path = options_.home + name.substr(1);
  } else if (name[0] == '/') {
    // A name with a slash that is neither "~/" nor absolute matches no branch, so "../x" ends as
    // not found instead of being joined to the theme folder.
    path = name;
  } else if (name.find('/') == std::string::npos && !options_.theme_dir.empty()) {
    path = options_.theme_dir + "/" + name;
  }
  if (path.empty() || !options_.read) return errs::Errorf("theme {} not found", strfmt::Quote(name));
  source = path;
  if (files_ >= kMaxFiles) return errs::Errorf("more than {} files: {}", kMaxFiles, strfmt::Quote(path));
  ++files_;
  auto text = options_.read(path);
  if (!text.ok()) {
    if (errs::Is(text.error(), sys::ErrNotExist)) return errs::Errorf("theme {} not found", strfmt::Quote(name));
    return text.error();
  }
  return text;
}

TerminalConfig ConfigReader::Finish() const {
  TerminalConfig out = values_;
  const TerminalColors& defaults = Defaults().colors;
  // An unset slot has stamp 0, below any theme's. When the theme lacks the slot, or the line came
  // later, the line's value counts, and none there means the default.
  auto pick = [&](int slot) -> std::optional<vt::Rgb> {
    const Colour& c = colours_[slot];
    if (theme_colours_[slot] && theme_seq_ > c.seq) return theme_colours_[slot];
    return c.value;
  };
  for (int i = 0; i < 256; ++i) out.colors.palette[i] = pick(i).value_or(defaults.palette[i]);
  out.colors.foreground = pick(kForeground).value_or(defaults.foreground);
  out.colors.background = pick(kBackground).value_or(defaults.background);
  // These four stay optional: none is itself a result, telling the widget to choose.
  out.colors.cursor = pick(kCursor);
  out.colors.cursor_text = pick(kCursorText);
  out.colors.selection_foreground = pick(kSelectionForeground);
  out.colors.selection_background = pick(kSelectionBackground);
  return out;
}

errs::Result<std::string> ReadConfigFile(const std::string& path) { return sys::ReadFile(path, 1 << 20); }

// The inverse of Unquote: a"b becomes "a\"b", and ApplyLine reads it back unchanged.
std::optional<std::string> QuoteConfigValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    // The cast matters where char is signed: the bytes of "é" would be negative, fall below 0x20
    // and be refused. Tab is refused as well.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace corvane::vitrel
