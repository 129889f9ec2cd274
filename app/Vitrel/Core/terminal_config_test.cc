/*
 * Drives ConfigReader from outside: each test applies text or files, then compares Finish() and
 * the list of diagnostics with what is expected. Includes and themes on disk live in a temporary
 * folder, while loops and the file limit use a map behind the read function, which also lets reads
 * be counted. Diagnostics are mostly matched as a complete ordered list, so an extra, missing or
 * reordered one fails the test.
 */
#include "app/Vitrel/Core/terminal_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/internal/sys/error.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::vitrel {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr vt::Rgb kRed{0xff, 0, 0};
constexpr vt::Rgb kGreen{0, 0xff, 0};
constexpr vt::Rgb kBlue{0, 0, 0xff};

// File and line must match exactly, the text only in part, so messages may gain words without
// breaking the tests.
auto Diag(std::string file, int line, std::string text_part) {
  return ::testing::AllOf(Field(&Diagnostic::file, file), Field(&Diagnostic::line, line),
                          Field(&Diagnostic::text, HasSubstr(text_part)));
}

// Reads real files but has no home and no theme folder, so "~/" paths are refused and themes by
// bare name are not found.
ConfigReader Reader(ColorScheme scheme = ColorScheme::kLight) {
  return ConfigReader({.scheme = scheme, .read = ReadConfigFile, .home = "", .theme_dir = ""});
}

TEST(ConfigReader, ValuesAndRefusedLines) {
  ConfigReader r = Reader();
  r.ApplyText(
      "# a comment\n"
      "\n"
      "font-size = 14\n"
      "font-size = 15.5\n"  // a later line wins
      "  font-family   =   \"JetBrains Mono\"  \n"
      "background = #ff0000\n"
      "foreground = 00ff00\n"
      "cursor-color = #00f\n"
      "cursor-text = #12345\n"  // refused
      "palette = 3=#0000ff\n"
      "palette = 256=#0000ff\n"      // refused
      "selection-background = red\n"  // refused: names are not known
      "window-padding-x = 4,6\n"
      "window-padding-y = 9\n"
      "window-padding-balance = yes\n"  // refused
      "window-padding-color = extend\n"
      "background-opacity = 1.5\n"  // refused
      "clipboard-write = deny\r\n"
      "clipboard-read = sometimes\n"  // refused
      "command = \"/bin/zsh -l\"\n"
      "font-size = 0\n"          // refused
      "font-family = \"open\n"  // refused
      "scrollback-limit = 10\n"  // refused: not ours
      "just words\n",            // refused
      "/cfg/a");
  TerminalConfig c = r.Finish();
  // Set to 14, then 15.5; the later "font-size = 0" is refused and must not disturb it.
  EXPECT_EQ(c.font_size, 15.5);
  EXPECT_EQ(c.font_family, "JetBrains Mono");
  EXPECT_EQ(c.colors.background, kRed);
  EXPECT_EQ(c.colors.foreground, kGreen);
  EXPECT_EQ(c.colors.cursor, kBlue);
  EXPECT_EQ(c.colors.palette[3], kBlue);
  EXPECT_EQ(c.colors.palette[4], vt::DefaultPaletteColor(4));
  EXPECT_EQ(c.colors.selection_background, std::nullopt);
  // "4,6" is left 4 and right 6; the single "9" fills both top and bottom.
  EXPECT_EQ(c.padding, (Padding{4, 6, 9, 9}));
  EXPECT_FALSE(c.padding_balance);
  EXPECT_EQ(c.padding_color, PaddingColor::kExtend);
  EXPECT_EQ(c.background_opacity, 1);
  // This line ends in "\r\n", so it also checks that the carriage return is trimmed off the value.
  EXPECT_EQ(c.clipboard_write, ClipboardAccess::kDeny);
  EXPECT_EQ(c.clipboard_read, ClipboardAccess::kAsk);
  EXPECT_EQ(c.command, "/bin/zsh -l");
  EXPECT_THAT(r.diagnostics(),
              ElementsAre(Diag("/cfg/a", 9, "cursor-text: bad colour \"#12345\""),
                          Diag("/cfg/a", 11, "palette: bad palette entry"), Diag("/cfg/a", 12, "bad colour \"red\""),
                          Diag("/cfg/a", 15, "bad boolean \"yes\""), Diag("/cfg/a", 17, "bad opacity"),
                          Diag("/cfg/a", 19, "bad clipboard access"), Diag("/cfg/a", 21, "bad size"),
                          Diag("/cfg/a", 22, "unterminated quote"),
                          Diag("/cfg/a", 23, "unknown key \"scrollback-limit\""), Diag("/cfg/a", 24, "no \"=\"")));
}

TEST(ConfigReader, EmptyValueRestoresTheDefault) {
  ConfigReader r = Reader();
  r.ApplyText(
      "font-size = 20\nbackground = #ff0000\npalette = 1=#ff0000\ncursor-color = #ff0000\n"
      "window-padding-x = 30\nclipboard-read = allow\nfont-family = Mono\n"
      "font-size =\nbackground =\npalette =\ncursor-color =\nwindow-padding-x =\nclipboard-read =\nfont-family =\n",
      "t");
  // Compares the whole struct, so a reset that leaves a trace in any field fails here, not just in
  // the keys named above.
  EXPECT_EQ(r.Finish(), TerminalConfig{});
  EXPECT_THAT(r.diagnostics(), IsEmpty());
}

TEST(ConfigReader, IncludesReadAfterTheirFileEnds) {
  testsupport::TempDir dir;
  // The second font-size stands below the include of sub/one, yet sub/one has to win, as includes
  // wait for the end of main. The last line names a folder.
  dir.Write("main",
            "font-size = 10\nconfig-file = sub/one\nconfig-file = ?missing\nconfig-file = gone\nfont-size = 11\n"
            "config-file = sub\n");
  dir.Write("sub/one", "font-size = 12\nconfig-file = two\nfont-family = One\n");
  // Both includes close a loop: "../main" has to be normalized to match main's path, and the "?"
  // before "two" must not hide the loop.
  dir.Write("sub/two", "font-family = Two\nconfig-file = ../main\nconfig-file = ?two\n");
  ConfigReader r = Reader();
  r.ApplyFile(dir / "main", false);
  TerminalConfig c = r.Finish();
  // main's own lines first, then one, then one's include two.
  EXPECT_EQ(c.font_size, 12);
  EXPECT_EQ(c.font_family, "Two");
  EXPECT_THAT(r.diagnostics(),
              ElementsAre(Diag(dir / "sub/two", 2, "include loop"), Diag(dir / "sub/two", 3, "include loop"),
                          Diag(dir / "main", 4, "no such file"), Diag(dir / "main", 6, "directory")));
}

TEST(ConfigReader, IncludesWithoutFiles) {
  // Text not from a file has no folder; a reader without files reads none.
  ConfigReader r = Reader();
  r.ApplyText("config-file = rel\nconfig-file = ~/x\nconfig-file = ?\n", "<final>");
  EXPECT_THAT(r.diagnostics(), ElementsAre(Diag("<final>", 1, "relative path"), Diag("<final>", 2, "no home folder"),
                                           Diag("<final>", 3, "no file named")));

  std::map<std::string, std::string> files = {{"/a", "config-file = /b\nfont-size = 9\n"},
                                              {"/b", "config-file = /a\nfont-size = 8\n"}};
  // The function refers to files rather than copying it, so the map has to outlive the reader.
  ConfigReader mem({.read = [&](const std::string& p) -> errs::Result<std::string> {
    auto it = files.find(p);
    if (it == files.end()) return sys::ErrNotExist;
    return it->second;
  }});
  mem.ApplyFile("/a", false);
  // /a sets 9 and its include /b then sets 8; the loop back to /a is refused before /a is read
  // again.
  EXPECT_EQ(mem.Finish().font_size, 8);
  EXPECT_THAT(mem.diagnostics(), ElementsAre(Diag("/b", 1, "include loop: \"/a\"")));

  // With no read function even an absolute path is refused, with the blame on the including line.
  ConfigReader none({});
  none.ApplyText("config-file = /a\n", "t");
  EXPECT_THAT(none.diagnostics(), ElementsAre(Diag("t", 1, "files are not read here")));
}

TEST(ConfigReader, ManyIncludesStop) {
  // Each file includes the next one twice: without a bound, 2^n reads.
  std::map<std::string, std::string> files;
  // /f39 names /f40, which is not in the map, so each branch ends in a missing file that "?" keeps
  // silent.
  for (int i = 0; i < 40; ++i) {
    std::string next = "/f" + std::to_string(i + 1);
    files["/f" + std::to_string(i)] = "config-file = ?" + next + "\nconfig-file = ?" + next + "\n";
  }
  int reads = 0;
  ConfigReader r({.read = [&](const std::string& p) -> errs::Result<std::string> {
    ++reads;
    auto it = files.find(p);
    if (it == files.end()) return sys::ErrNotExist;
    return it->second;
  }});
  r.ApplyFile("/f0", false);
  // The first descent takes 42 reads, /f0 to /f39 and then /f40 twice; the other 22 go to second
  // includes on the way back up. Failed reads count towards the 64.
  EXPECT_EQ(reads, 64);
  // The includes are optional, so this also shows that "?" does not silence the limit.
  EXPECT_THAT(r.diagnostics().back().text, HasSubstr("more than 64 files"));
}

TEST(ConfigReader, ThemeByColourSchemeAndLinePosition) {
  testsupport::TempDir dir;
  // The font-size line is not a colour, so loading this theme adds one diagnostic under the
  // theme's own path and must leave the size alone.
  dir.Write("themes/Mine", "background = #0000ff\npalette = 2=#0000ff\nfont-size = 30\n");
  // Lies beside the themes folder, so "../abs" would lead to a real file from there; that case
  // fails because of the slash, not because the file is missing.
  dir.Write("abs", "background = #00ff00\n");
  struct Case {
    std::string name;
    ColorScheme scheme;
    std::string text;
    vt::Rgb background;
    vt::Rgb palette2;
    std::string diagnostic;  // empty: none
  };
  // Backgrounds expected of the two built-in themes. These and the palette values in the cases
  // have to follow any change to those themes.
  const vt::Rgb light_bg{0xfa, 0xf8, 0xf3}, dark_bg{0x1b, 0x1e, 0x24};
  const vt::Rgb default2 = vt::DefaultPaletteColor(2);
  const Case cases[] = {
      {"light picks light", ColorScheme::kLight, "theme = light:Corvane Light,dark:Corvane Dark\n", light_bg,
       {0x3d, 0x7a, 0x2a}, ""},
      {"dark picks dark", ColorScheme::kDark, "theme = dark:\"Corvane Dark\", light:\"Corvane Light\"\n", dark_bg,
       {0x8f, 0xc0, 0x6f}, ""},
      {"colour before the theme loses", ColorScheme::kDark, "background = #ff0000\ntheme = Corvane Dark\n", dark_bg,
       {0x8f, 0xc0, 0x6f}, ""},
      {"colour after the theme wins", ColorScheme::kDark, "theme = Corvane Dark\nbackground = #ff0000\n", kRed,
       {0x8f, 0xc0, 0x6f}, ""},
      {"reset after the theme gives the default", ColorScheme::kDark, "theme = Corvane Dark\nbackground =\n",
       TerminalColors{}.background, {0x8f, 0xc0, 0x6f}, ""},
      {"a later theme replaces all of the earlier", ColorScheme::kLight,
       "theme = Mine\ntheme = " + (dir / "abs") + "\n", kGreen, default2, "themes/Mine"},
      {"a colour set before any theme and not in it stays", ColorScheme::kLight,
       "palette = 2=#ff0000\ntheme = " + (dir / "abs") + "\n", kGreen, kRed, ""},
      {"no theme clears it", ColorScheme::kLight, "theme = Corvane Light\ntheme =\n", TerminalColors{}.background,
       default2, ""},
      {"a missing theme keeps the previous", ColorScheme::kLight, "theme = Corvane Light\ntheme = Nope\n", light_bg,
       {0x3d, 0x7a, 0x2a}, "theme \"Nope\" not found"},
      {"a path out of the theme folder is refused", ColorScheme::kLight, "theme = ../abs\n",
       TerminalColors{}.background, default2, "not found"},
      {"half a pair is refused", ColorScheme::kLight, "theme = light:Corvane Light\n", TerminalColors{}.background,
       default2, "needs both"},
      {"a bad pair is refused", ColorScheme::kLight, "theme = light:Corvane Light,night:X\n",
       TerminalColors{}.background, default2, "bad theme"},
  };
  for (const Case& c : cases) {
    // A new reader per case, so no theme, colour or stamp carries over from the one before.
    ConfigReader r({.scheme = c.scheme, .read = ReadConfigFile, .home = "", .theme_dir = dir / "themes"});
    r.ApplyText(c.text, "t");
    TerminalConfig got = r.Finish();
    EXPECT_EQ(got.colors.background, c.background) << c.name;
    EXPECT_EQ(got.colors.palette[2], c.palette2) << c.name;
    EXPECT_EQ(got.font_size, TerminalConfig{}.font_size) << c.name;  // a theme sets colours only
    if (c.diagnostic.empty()) {
      EXPECT_THAT(r.diagnostics(), IsEmpty()) << c.name;
    } else {
      ASSERT_EQ(r.diagnostics().size(), 1u) << c.name;
      // File and text are joined so that one expected string can match either: "themes/Mine" is
      // found in the file, the others in the text.
      EXPECT_THAT(r.diagnostics()[0].file + " " + r.diagnostics()[0].text, HasSubstr(c.diagnostic)) << c.name;
    }
  }
}

TEST(ConfigReader, QuotedValuesReadBack) {
  // Covers the escapes, an empty value, which is written as "" and must read back empty, and
  // letters whose UTF-8 bytes lie above 0x7F.
  for (std::string value : {"plain", "with \"quotes\"", "back\\slash", "\\\"", "", "é ü"}) {
    auto q = QuoteConfigValue(value);
    ASSERT_TRUE(q) << value;
    ConfigReader r = Reader();
    r.ApplyText("font-family = " + *q + "\n", "t");
    EXPECT_EQ(r.Finish().font_family, value);
    EXPECT_THAT(r.diagnostics(), IsEmpty());
  }
  // A line feed would cut the value into two lines when read back, so none is returned instead of
  // a quoted string.
  EXPECT_EQ(QuoteConfigValue("a\nb"), std::nullopt);
  EXPECT_EQ(QuoteConfigValue("a\x7f"), std::nullopt);
}

}  // namespace
}  // namespace corvane::vitrel
