/*
 * Turns a terminal background into the palette of a window's chrome. ApplyChrome asks
 * WindowAppearance whether the background's luminance falls on the other side of kDarkBelow than
 * the desktop's appearance, takes ForcedPalette or the application's palette accordingly, and
 * paints the background over its window role. The colour helpers choose between a dark and a light
 * variant, and AppearanceOf applies the same threshold to an existing palette. No state is kept
 * between calls.
 */
#include "app/Corvane/Window/chrome_appearance.h"

#include <QApplication>
#include <QWidget>
#include <cmath>

namespace corvane::window {
namespace {

// Compared with linear luminance, not with channel values, so the split lies above middle grey:
// #808080 has about 0.22 and counts as dark, and greys turn light from 170 of 255 upwards.
constexpr double kDarkBelow = 0.4;

// Undoes the sRGB transfer curve for one channel in 0 to 1; the weights in Luminance hold for
// linear light only.
double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The fallback is used only when the chosen literal does not parse.
QColor Pick(Appearance a, const char* dark, const char* light, QColor fallback) {
  std::optional<QColor> c = ColorFromHex(QString::fromLatin1(a == Appearance::kDark ? dark : light));
  return c ? *c : fallback;
}

}  // namespace

std::optional<QColor> ColorFromHex(const QString& text) {
  if (text.size() != 7 || text[0] != u'#') return std::nullopt;
  bool ok = false;
  uint value = text.mid(1).toUInt(&ok, 16);
  // The integer parser takes a sign; a negative number is no colour.
  if (!ok || value > 0xFFFFFF) return std::nullopt;
  // One byte per channel, red highest: "#d97757" gives 217, 119, 87.
  return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

std::optional<double> Luminance(const QColor& color) {
  if (!color.isValid()) return std::nullopt;
  QColor rgb = color.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

std::optional<Appearance> WindowAppearance(const QColor& background, Appearance system) {
  std::optional<double> l = Luminance(background);
  if (!l) return std::nullopt;
  Appearance wanted = *l < kDarkBelow ? Appearance::kDark : Appearance::kLight;
  if (wanted == system) return std::nullopt;
  return wanted;
}

QColor SecondaryText(Appearance appearance) { return Pick(appearance, "#b5b5ba", "#5c5c61", QColor(Qt::gray)); }

QColor ClaudeTint(Appearance appearance) {
  return Pick(appearance, "#d97757", "#bb5a38", QColor(255, 149, 0));
}

QColor HueColor(Hue hue, Appearance appearance) {
  const bool dark = appearance == Appearance::kDark;
  switch (hue) {
    case Hue::kRed: return dark ? QColor(0xff, 0x69, 0x61) : QColor(0xe5, 0x48, 0x4d);
    case Hue::kOrange: return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xf0, 0x8c, 0x00);
    case Hue::kGreen: return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x30, 0xa4, 0x6c);
    case Hue::kPurple: return dark ? QColor(0xda, 0x8f, 0xff) : QColor(0x8e, 0x4e, 0xc6);
  }
  // Reached only by a value outside the enumerators; the colour returned is invalid.
  return {};
}

Appearance AppearanceOf(const QPalette& palette) {
  std::optional<double> l = Luminance(palette.color(QPalette::Window));
  // A palette whose window colour is invalid reads as light.
  return l && *l < kDarkBelow ? Appearance::kDark : Appearance::kLight;
}

QColor SecondaryTextColor(const QPalette& palette, bool prominent) {
  if (!prominent) return SecondaryText(AppearanceOf(palette));
  QColor c = palette.color(QPalette::HighlightedText);
  c.setAlphaF(0.75f);
  return c;
}

QPalette ForcedPalette(Appearance appearance) {
  if (appearance == Appearance::kLight) {
    // The constructor takes the button colour first, then the window colour, and derives the
    // remaining roles from them; the calls below replace some of those.
    QPalette p(QColor(0xf0, 0xf0, 0xf0), QColor(0xf6, 0xf6, 0xf6));
    p.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x68, 0xda));
    p.setColor(QPalette::PlaceholderText, SecondaryText(appearance));
    return p;
  }
  QPalette p(QColor(0x3a, 0x3a, 0x3c), QColor(0x2a, 0x2a, 0x2c));
  p.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf7));
  p.setColor(QPalette::Text, QColor(0xf2, 0xf2, 0xf7));
  p.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf7));
  p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
  p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
  p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
  p.setColor(QPalette::HighlightedText, Qt::white);
  // Links and link-like buttons: the accent lightened to read on dark grounds.
  p.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
  p.setColor(QPalette::ToolTipBase, QColor(0x2a, 0x2a, 0x2c));
  p.setColor(QPalette::ToolTipText, QColor(0xf2, 0xf2, 0xf7));
  p.setColor(QPalette::PlaceholderText, SecondaryText(appearance));
  return p;
}

void ApplyChrome(QWidget& window, const QColor& background, Appearance system) {
  std::optional<Appearance> forced = WindowAppearance(background, system);
  QPalette p = forced ? ForcedPalette(*forced) : QApplication::palette();
  // Must follow the choice of palette, since either one brings its own window colour.
  if (background.isValid()) p.setColor(QPalette::Window, background);
  // Palette equality compares brushes but not which roles were set explicitly, and that mask
  // decides what is inherited, so both must match before the call is skipped.
  if (window.palette() != p || window.palette().resolveMask() != p.resolveMask()) window.setPalette(p);
}

}  // namespace corvane::window
