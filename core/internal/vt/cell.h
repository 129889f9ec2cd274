// Cells of the virtual terminal's screen: a character and the number of
// the pen it was drawn with (pens.h), 8 bytes each.
#ifndef CORVANE_VT_CELL_H_
#define CORVANE_VT_CELL_H_

#include <bit>
#include <cstdint>

namespace corvane::vt {

// A colour as a program chose it: the terminal's default, an index into the
// 256-colour palette (kept as an index so that a replay asks for the same
// entry), or a direct RGB value.
struct Color {
  enum Kind : uint8_t { kDefault = 0, kIndexed = 1, kRGB = 2 };
  uint8_t kind = kDefault;
  // The palette index in r for kIndexed.
  uint8_t r = 0, g = 0, b = 0;

  static Color Indexed(uint8_t index) { return Color{kIndexed, index, 0, 0}; }
  static Color RGB(uint8_t r, uint8_t g, uint8_t b) { return Color{kRGB, r, g, b}; }
  // As one word: pens are compared for every run of text.
  bool operator==(const Color& o) const { return std::bit_cast<uint32_t>(*this) == std::bit_cast<uint32_t>(o); }
};

// Attribute bits of a pen.
enum Attr : uint16_t {
  kBold = 1 << 0,
  kItalic = 1 << 1,
  kBlink = 1 << 2,
  kReverse = 1 << 3,
  kStrike = 1 << 4,
  kUnderlineShift = 5,  // two bits: 0 none, 1 single, 2 double, 3 curly
  kUnderlineMask = 3 << kUnderlineShift,
  kFontShift = 7,  // four bits: alternative font 0 to 9
  kFontMask = 15 << kFontShift,
  kFaint = 1 << 13,
  kConceal = 1 << 14,
  kOverline = 1 << 15,
};
inline constexpr uint16_t kPenAttrs =
    kBold | kItalic | kBlink | kReverse | kStrike | kUnderlineMask | kFontMask | kFaint | kConceal | kOverline;
// The attributes libvterm has no notion of: kept by the terminal alone.
inline constexpr uint16_t kOwnAttrs = kFaint | kConceal | kOverline;

// What characters are drawn with. Set by SGR (sgr.h).
struct Pen {
  Color fg, bg;
  // The underline's colour (SGR 58); default: the foreground's.
  Color underline;
  uint16_t attrs = 0;
  bool operator==(const Pen&) const = default;
};

// The character of a cell that nothing was written to since it was erased.
inline constexpr uint32_t kBlank = 0;
// The character of the right half of a two-column character.
inline constexpr uint32_t kWideTail = 0xFFFFFFFF;

// A pen's number in its terminal's PenTable; 0 is the default pen.
using PenId = uint32_t;

// A zeroed cell is blank with the default pen.
struct Cell {
  // Flags beside the pen's number.
  static constexpr uint32_t kWideBit = 1u << 31;       // the left half of a two-column character
  static constexpr uint32_t kCombiningBit = 1u << 30;  // combining characters follow, kept in the row
  static constexpr uint32_t kPenMask = kCombiningBit - 1;

  uint32_t ch = kBlank;
  uint32_t bits = 0;  // the pen's number and the flags

  static Cell Make(uint32_t ch, PenId pen, uint32_t flags = 0) { return Cell{ch, pen | flags}; }
  PenId pen() const { return bits & kPenMask; }
  bool wide() const { return (bits & kWideBit) != 0; }
  bool combining() const { return (bits & kCombiningBit) != 0; }
  bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 8);

}  // namespace corvane::vt

#endif  // CORVANE_VT_CELL_H_
