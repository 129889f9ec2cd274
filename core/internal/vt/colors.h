// ColorOverrides: the palette and special colours a program changed with
// OSC 4, 10, 11 and 12 (and reset with OSC 104, 110, 111 and 112), kept so
// that a replay changes them the same way on a terminal that attaches
// later.
#ifndef CORVANE_VT_COLORS_H_
#define CORVANE_VT_COLORS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::vt {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The xterm palette entry at index, for the entries a program never set.
Rgb DefaultPaletteColor(int index);

// An X11 colour specification: rgb:R/G/B with 1 to 4 hex digits per
// component, or #RGB, #RRGGBB, #RRRGGGBBB, #RRRRGGGGBBBB. Colour names are
// not known.
std::optional<Rgb> ParseColor(std::string_view spec);

struct ColorOverrides {
  // Entries set to something other than their default.
  std::array<std::optional<Rgb>, 256> palette;
  std::optional<Rgb> foreground;
  std::optional<Rgb> background;
  std::optional<Rgb> cursor;

  // Applies one OSC string (the body between introducer and terminator)
  // if it is a colour change or reset; queries change nothing. Returns
  // whether the body was a colour OSC.
  bool Apply(int number, std::string_view rest);

  // OSC sequences (ended with ESC \) that set every override.
  std::string Render() const;

  bool operator==(const ColorOverrides&) const = default;
};

}  // namespace corvane::vt

#endif  // CORVANE_VT_COLORS_H_
