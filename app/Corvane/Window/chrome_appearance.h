// ChromeAppearance: the window's chrome follows the terminal's background
// rather than only the desktop's scheme. On a terminal background of the
// other darkness than the desktop's, the main window is given a forced
// light or dark palette so its controls stay legible; the secondary text
// and the Claude tint have one colour for each darkness.
//
//   QObject::connect(&terminal_app, &TerminalApp::chromeBackgroundChanged, window, [&](const QColor& c) {
//     bool dark = terminal_app.colorScheme() == ColorScheme::kDark;
//     ApplyChrome(*window, c, dark ? Appearance::kDark : Appearance::kLight);
//   });
//
// Pure functions but ApplyChrome; main thread.
#ifndef CORVANE_WINDOW_CHROME_APPEARANCE_H_
#define CORVANE_WINDOW_CHROME_APPEARANCE_H_

#include <QColor>
#include <QPalette>
#include <QString>
#include <optional>

class QWidget;

namespace corvane::window {

enum class Appearance { kLight, kDark };

// "#rrggbb" (digits of either case) as an sRGB colour; none for any other
// text.
std::optional<QColor> ColorFromHex(const QString& text);

// The relative luminance of sRGB (WCAG), 0 to 1; none for an invalid
// colour.
std::optional<double> Luminance(const QColor& color);

// The appearance to force on the window for a terminal background under
// the desktop's appearance: none when both are of one darkness (the window
// follows the desktop) or the background has no luminance. A background is
// dark below a luminance of 0.4.
std::optional<Appearance> WindowAppearance(const QColor& background, Appearance system);

// The colour of secondary text and the Claude agent's tint in an
// appearance.
QColor SecondaryText(Appearance appearance);
QColor ClaudeTint(Appearance appearance);

// The system's status colours, lighter in the dark appearance so that
// small text in them reads on a dark ground.
enum class Hue { kRed, kOrange, kGreen, kPurple };
QColor HueColor(Hue hue, Appearance appearance);

// Secondary text drawn with palette: on a prominent background (a selected
// row) the palette's highlighted text, dimmed; elsewhere SecondaryText of
// the palette's darkness.
QColor SecondaryTextColor(const QPalette& palette, bool prominent);

// The darkness a palette reads as, by its window colour.
Appearance AppearanceOf(const QPalette& palette);

// A complete light or dark palette, forced on the main window.
QPalette ForcedPalette(Appearance appearance);

// Paints window's chrome with background and forces the palette that
// WindowAppearance asks for (the application's palette when none). Leaves
// the palette alone when it already is the one asked for.
void ApplyChrome(QWidget& window, const QColor& background, Appearance system);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_CHROME_APPEARANCE_H_
