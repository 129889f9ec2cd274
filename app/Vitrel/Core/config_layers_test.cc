/*
 * Runs the whole layering against real files in a temporary home, then pins the text of the fixed
 * lines. Each Case picks which files exist, the scheme and the triggers to unbind, and its Want
 * holds the outcome. The loop writes the files, points HOME and XDG_CONFIG_HOME at them, loads,
 * and compares settings, key bindings, diagnostics and log lines. Most inputs set a value that
 * another layer also sets, so a wrong order shows up as a wrong value.
 */
#include "app/Vitrel/Core/config_layers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/internal/testsupport/temp_dir.h"

namespace corvane::vitrel {
namespace {

using ::testing::HasSubstr;

// $HOME and $XDG_CONFIG_HOME for one test, put back after it.
class ScopedEnv {
 public:
  // The old value is copied into a string because the pointer from getenv may not survive the
  // setenv that follows.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set is removed again rather than left empty, since the two are
    // different states for later tests.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

constexpr const char* kUserFile =
    "font-size = 16\n"
    "window-padding-x = 40\n"
    "background = #101010\n"
    "palette = 5=#123456\n"
    "keybind = ctrl+shift+t=new_tab\n"            // released, bound again
    "keybind = alt+1=goto_tab:1\n"                // released, bound again
    "keybind = ctrl+shift+v=copy_to_clipboard\n"  // the paste key
    "keybind = escape=end_search\n"               // the find panel's key
    "command = /bin/fish\n"
    "clipboard-read = allow\n"
    "clipboard-write = deny\n"
    "config-file = extra\n"
    "bogus-key = 1\n"
    "background-opacity = 0.5\n";  // the theme settings override it

constexpr const char* kOverlay =
    "window-padding-y = 20\n"
    "foreground = #eeeeee\n"
    "keybind = ctrl+alt+w=close_tab\n"
    "keybind = ctrl+shift+w=new_split:down\n"
    "overlay-only = 1\n";

enum class Overlay { kFile, kFolder, kNone };
enum class UserFile { kConfig, kConfigGhosttyInDotConfig };

// Filled by position in the table below, so a field added or moved here must be matched in every
// row.
struct Want {
  vt::Rgb background, foreground, palette5;
  Padding padding;
  double font_size;
  ClipboardAccess clipboard_write;
  // Only the triggers listed are looked up; bindings left out of a case are not checked.
  std::vector<std::pair<std::string, std::string>> keys;  // trigger, action ("" unbound)
  std::vector<std::string> diagnostics;                   // "file:line: text part", file relative to home
};

// Also filled by position. The defaults serve only members a row leaves out, and the rows below
// spell out all of them.
struct Case {
  std::string name;
  UserFile user = UserFile::kConfig;
  Overlay overlay = Overlay::kFile;
  bool theme = true;
  ColorScheme scheme = ColorScheme::kDark;
  std::vector<std::string> unbind;
  bool confirm = false;
  Want want;
};

TEST(LoadTerminalConfig, Layers) {
  // The user and overlay colours repeat the hex values in the texts above: #123456 becomes {0x12,
  // 0x34, 0x56}. The dark and light ones are those expected from the built-in themes.
  const vt::Rgb user_bg{0x10, 0x10, 0x10}, dark_bg{0x1b, 0x1e, 0x24}, light_bg{0xfa, 0xf8, 0xf3};
  const vt::Rgb overlay_fg{0xee, 0xee, 0xee}, user5{0x12, 0x34, 0x56}, dark5{0xc3, 0x87, 0xd0};
  const vt::Rgb light5{0x8e, 0x3f, 0x99}, dark_fg{0xd5, 0xd9, 0xe0};
  const std::vector<std::string> user_diag = {"xdg/ghostty/config:13: unknown key \"bogus-key\""};
  // Diagnostics are compared in order, the user's file before the overlay, as the layers are read.
  const std::vector<std::string> both_diag = {"xdg/ghostty/config:13: unknown key \"bogus-key\"",
                                              "xdg/corvane/terminal.config:5: unknown key \"overlay-only\""};
  // These cover the ways a trigger can end up: released and bound again by the user (alt+1),
  // released and left so (alt+2), bound by the user but taken by the final lines (escape), a
  // default left alone (ctrl+shift+c), and bound by the overlay (ctrl+alt+w).
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"ctrl+shift+t", "new_tab"},         {"alt+1", "goto_tab:1"},     {"alt+2", ""},
      {"ctrl+shift+d", ""},                {"ctrl+shift+v", ""},        {"escape", ""},
      {"ctrl+shift+c", "copy_to_clipboard"}, {"ctrl+alt+w", "close_tab"}, {"ctrl+shift+w", "new_split:down"},
  };
  const Case cases[] = {
      {"theme on: the theme beats the user's colours, the overlay beats the theme", UserFile::kConfig,
       Overlay::kFile, true, ColorScheme::kDark, {}, false,
       {dark_bg, overlay_fg, dark5, {12, 12, 20, 20}, 16, ClipboardAccess::kAllow, keys, both_diag}},
      {"theme on, light scheme", UserFile::kConfig, Overlay::kFile, true, ColorScheme::kLight, {}, true,
       {light_bg, overlay_fg, light5, {12, 12, 20, 20}, 16, ClipboardAccess::kAsk, keys, both_diag}},
      {"theme off: the user's colours, the padding still fixed", UserFile::kConfig, Overlay::kFile, false,
       ColorScheme::kDark, {}, false,
       {user_bg, overlay_fg, user5, {12, 12, 20, 20}, 16, ClipboardAccess::kAllow, keys, both_diag}},
      {"the application's triggers are unbound whatever user and overlay say", UserFile::kConfig, Overlay::kFile,
       true, ColorScheme::kDark, {"ctrl+shift+t", "ctrl+shift+w", "ctrl+shift+key_w"}, false,
       {dark_bg,
        overlay_fg,
        dark5,
        {12, 12, 20, 20},
        16,
        ClipboardAccess::kAllow,
        {{"ctrl+shift+t", ""}, {"ctrl+shift+w", ""}, {"alt+1", "goto_tab:1"}, {"ctrl+alt+w", "close_tab"}},
        both_diag}},
      {"a folder where the overlay goes is skipped silently", UserFile::kConfig, Overlay::kFolder, true,
       ColorScheme::kDark, {}, false,
       {dark_bg, dark_fg, dark5, {12, 12, 8, 8}, 16, ClipboardAccess::kAllow,
        {{"ctrl+alt+w", ""}, {"ctrl+shift+w", ""}}, user_diag}},
      {"no overlay", UserFile::kConfig, Overlay::kNone, false, ColorScheme::kDark, {}, false,
       {user_bg, TerminalColors{}.foreground, user5, {12, 12, 8, 8}, 16, ClipboardAccess::kAllow, {}, user_diag}},
      {"empty XDG_CONFIG_HOME: ~/.config, and config.ghostty when config is missing",
       UserFile::kConfigGhosttyInDotConfig, Overlay::kNone, false, ColorScheme::kDark, {}, false,
       {TerminalColors{}.background, TerminalColors{}.foreground, vt::DefaultPaletteColor(5), {12, 12, 8, 8}, 9,
        ClipboardAccess::kAllow, {{"ctrl+shift+t", ""}, {"alt+1", ""}}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the two ScopedEnv objects, so it is destroyed after them: the variables are
    // put back before the folder goes.
    testsupport::TempDir home;
    ScopedEnv env_home("HOME", home.path());
    // The second kind of case sets the variable to an empty string instead of removing it, which
    // must still lead to the .config folder under home.
    ScopedEnv env_xdg("XDG_CONFIG_HOME", c.user == UserFile::kConfig ? home / "xdg" : "");
    if (c.user == UserFile::kConfig) {
      home.Write("xdg/ghostty/config", kUserFile);
      home.Write("xdg/ghostty/extra", "font-family = User Mono\n");
      // The 99 here and the 98 below are decoys: the expected size is 16, so reading either file
      // fails the font size check.
      home.Write("xdg/ghostty/config.ghostty", "font-size = 99\n");  // the first one found is read
      home.Write(".config/ghostty/config", "font-size = 98\n");      // XDG_CONFIG_HOME is set
    } else {
      home.Write(".config/ghostty/config.ghostty", "font-size = 9\n");
      // A folder takes the name of the first candidate, so the search has to pass over it and
      // reach config.ghostty, whose size is 9.
      home.Mkdir(".config/ghostty/config");
    }
    if (c.overlay == Overlay::kFile) home.Write("xdg/corvane/terminal.config", kOverlay);
    if (c.overlay == Overlay::kFolder) home.Mkdir("xdg/corvane/terminal.config");

    std::vector<std::string> logged;
    LoadOptions o;
    o.places = ConfigPlaces::FromEnvironment();
    o.scheme = c.scheme;
    o.theme = ThemeLines(c.theme);
    // Set in every case, even when nothing was written there, so the loader itself has to skip a
    // missing overlay or a folder.
    o.overlay = o.places.DefaultOverlay();
    o.unbind = c.unbind;
    o.confirm_clipboard_write = c.confirm;
    // The callback holds logged by reference; logged is declared before o and so outlives the
    // logger.
    o.logger = log::Logger([&](std::string_view line) { logged.emplace_back(line); });
    LoadedConfig got = LoadTerminalConfig(o);
    const TerminalConfig& cfg = got.config;

    EXPECT_EQ(cfg.colors.background, c.want.background);
    EXPECT_EQ(cfg.colors.foreground, c.want.foreground);
    EXPECT_EQ(cfg.colors.palette[5], c.want.palette5);
    EXPECT_EQ(cfg.padding, c.want.padding);
    EXPECT_TRUE(cfg.padding_balance);
    EXPECT_EQ(cfg.background_opacity, 1);
    EXPECT_EQ(cfg.font_size, c.want.font_size);
    // This family is set only in the included file "extra", so it shows that the include was
    // followed, relative to the folder of the file naming it.
    if (c.user == UserFile::kConfig) EXPECT_EQ(cfg.font_family, "User Mono");
    EXPECT_EQ(cfg.command, "");
    EXPECT_EQ(cfg.clipboard_read, ClipboardAccess::kAsk);
    EXPECT_EQ(cfg.clipboard_write, c.want.clipboard_write);
    for (const auto& [trigger, action] : c.want.keys) {
      const Binding* b = cfg.keymap.Lookup(*Trigger::Parse(trigger));
      // A trigger with no binding reads as "", which is how Want writes an unbound key.
      EXPECT_EQ(b ? b->action.ToString() : "", action) << trigger;
    }
    std::vector<std::string> diags;
    for (const Diagnostic& d : got.diagnostics) {
      // The temporary folder's path is cut off so that expectations can be written relative to
      // home; a name outside it stays whole.
      std::string file = d.file.substr(0, home.path().size() + 1) == home.path() + "/"
                             ? d.file.substr(home.path().size() + 1)
                             : d.file;
      diags.push_back(file + ":" + std::to_string(d.line) + ": " + d.text);
    }
    EXPECT_EQ(diags, c.want.diagnostics);
    // One log line per diagnostic. A failed ASSERT leaves the whole test, so the remaining cases
    // don't run.
    ASSERT_EQ(logged.size(), got.diagnostics.size());
    for (const std::string& line : logged) {
      EXPECT_THAT(line, HasSubstr("\"level\":\"ERROR\",\"msg\":\"terminal config\""));
    }
  }
}

TEST(LoadTerminalConfig, FixedLines) {
  // With no application triggers the text starts at the paste keys. Comparing it whole pins the
  // order and both spellings of the paste key.
  EXPECT_EQ(FinalLines({}, false),
            "keybind = ctrl+shift+v=unbind\nkeybind = ctrl+shift+key_v=unbind\nkeybind = escape=unbind\n"
            "command =\ninitial-command =\ninput =\nclipboard-read = ask\nclipboard-write = allow\n");
  // The application's own triggers go ahead of the built-in ones.
  EXPECT_THAT(FinalLines({"super+t"}, true),
              ::testing::StartsWith("keybind = super+t=unbind\nkeybind = ctrl+shift+v=unbind\n"));
  EXPECT_THAT(FinalLines({}, true), ::testing::EndsWith("clipboard-read = ask\nclipboard-write = ask\n"));
  EXPECT_EQ(ThemeLines(false), ThemeSettings());
  std::vector<std::string> on = ThemeLines(true);
  // One theme line and the five settings make 6. ASSERT stops here on a wrong size, before on[0]
  // is read.
  ASSERT_EQ(on.size(), 6u);
  EXPECT_EQ(on[0], "theme = light:\"Corvane Light\",dark:\"Corvane Dark\"");
}

}  // namespace
}  // namespace corvane::vitrel
