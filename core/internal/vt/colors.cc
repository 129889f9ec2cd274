/*
 * Turns the bodies of OSC colour sequences into a set of overrides and writes that set out again
 * as sequences. Apply cuts a body at its semicolons and hands each colour to ParseColor, which
 * brings the components to 8 bits through Hex and Scale. A palette colour equal to its default is
 * dropped rather than stored, so Render writes only entries that differ; the special colours have
 * no default here and stay until reset.
 */
#include "core/internal/vt/colors.h"

#include <fmt/format.h>

#include <charconv>

namespace corvane::vt {
namespace {

// Takes one to four digits, so the value fits the 16 bits Scale expects. All of s must be read:
// from_chars would stop at the g of 1g and still report success.
std::optional<unsigned> Hex(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A component of n hex digits scaled to 8 bits, as xterm does.
uint8_t Scale(unsigned v, size_t n) {
  // One digit is repeated, f giving 0xff; three and four lose their low bits, abc giving 0xab.
  switch (n) {
    case 1: return static_cast<uint8_t>(v * 0x11);
    case 2: return static_cast<uint8_t>(v);
    case 3: return static_cast<uint8_t>(v >> 4);
    default: return static_cast<uint8_t>(v >> 8);
  }
}

// Lets a minus sign through, so callers check the range; empty or overflowing text gives nullopt.
std::optional<int> Number(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits s at its first ';'.
std::pair<std::string_view, std::string_view> Cut(std::string_view s) {
  size_t semi = s.find(';');
  if (semi == std::string_view::npos) return {s, {}};
  return {s.substr(0, semi), s.substr(semi + 1)};
}

void AppendOsc(std::string* out, std::string_view what, Rgb c) {
  fmt::format_to(std::back_inserter(*out), "\x1b]{};rgb:{:02x}/{:02x}/{:02x}\x1b\\", what, c.r, c.g, c.b);
}

}  // namespace

Rgb DefaultPaletteColor(int index) {
  static constexpr Rgb kBase[16] = {
      {0x00, 0x00, 0x00}, {0xcd, 0x00, 0x00}, {0x00, 0xcd, 0x00}, {0xcd, 0xcd, 0x00},
      {0x00, 0x00, 0xee}, {0xcd, 0x00, 0xcd}, {0x00, 0xcd, 0xcd}, {0xe5, 0xe5, 0xe5},
      {0x7f, 0x7f, 0x7f}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
      {0x5c, 0x5c, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff},
  };
  if (index < 16) return kBase[index];
  if (index < 232) {
    static constexpr uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    // Red counts slowest: index 110 is 94 here, levels 2, 3 and 4, so 135, 175, 215.
    int i = index - 16;
    return Rgb{kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
  }
  auto grey = static_cast<uint8_t>(8 + (index - 232) * 10);
  return Rgb{grey, grey, grey};
}

std::optional<Rgb> ParseColor(std::string_view spec) {
  if (spec.starts_with("rgb:")) {
    spec.remove_prefix(4);
    size_t s1 = spec.find('/');
    if (s1 == std::string_view::npos) return std::nullopt;
    size_t s2 = spec.find('/', s1 + 1);
    if (s2 == std::string_view::npos) return std::nullopt;
    // A third slash stays in the last part, where Hex refuses it. Parts may differ in length.
    std::string_view parts[3] = {spec.substr(0, s1), spec.substr(s1 + 1, s2 - s1 - 1), spec.substr(s2 + 1)};
    uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
      auto h = Hex(parts[i]);
      if (!h) return std::nullopt;
      v[i] = Scale(*h, parts[i].size());
    }
    return Rgb{v[0], v[1], v[2]};
  }
  if (spec.starts_with("#")) {
    spec.remove_prefix(1);
    if (spec.empty() || spec.size() % 3 != 0 || spec.size() > 12) return std::nullopt;
    // With one digit each, #f80 gives f0, 80, 00, where rgb:f/8/0 gives ff, 88, 00.
    size_t n = spec.size() / 3;
    uint8_t v[3];
    for (size_t i = 0; i < 3; ++i) {
      auto h = Hex(spec.substr(i * n, n));
      if (!h) return std::nullopt;
      // #RGB means the high four bits of each component.
      v[i] = n == 1 ? static_cast<uint8_t>(*h << 4) : Scale(*h, n);
    }
    return Rgb{v[0], v[1], v[2]};
  }
  return std::nullopt;
}

bool ColorOverrides::Apply(int number, std::string_view rest) {
  switch (number) {
    case 4:
      while (!rest.empty()) {
        auto [index_text, after] = Cut(rest);
        auto [spec, next] = Cut(after);
        // Moved on before the checks, so that a bad pair is skipped and the loop still ends.
        rest = next;
        auto index = Number(index_text);
        if (!index || *index < 0 || *index > 255) continue;
        // A query's ? does not parse as a colour, so it changes nothing.
        auto color = ParseColor(spec);
        if (!color) continue;
        // An entry put back to its default compares equal to one never set.
        if (*color == DefaultPaletteColor(*index)) {
          palette[*index].reset();
        } else {
          palette[*index] = *color;
        }
      }
      return true;
    case 104:
      if (rest.empty()) {
        palette.fill(std::nullopt);
        return true;
      }
      while (!rest.empty()) {
        auto [index_text, next] = Cut(rest);
        rest = next;
        auto index = Number(index_text);
        if (index && *index >= 0 && *index <= 255) palette[*index].reset();
      }
      return true;
    case 10:
    case 11:
    case 12: {
      // The number picks where to start: OSC 11 with two colours sets background and cursor, and a
      // third is dropped. A spec that does not parse still uses up its place.
      std::optional<Rgb>* special[3] = {&foreground, &background, &cursor};
      // Further colours follow on: OSC 10;fg;bg sets both.
      for (int which = number - 10; which < 3 && !rest.empty(); ++which) {
        auto [spec, next] = Cut(rest);
        rest = next;
        if (auto color = ParseColor(spec)) *special[which] = *color;
      }
      return true;
    }
    case 110: foreground.reset(); return true;
    case 111: background.reset(); return true;
    case 112: cursor.reset(); return true;
    default: return false;
  }
}

std::string ColorOverrides::Render() const {
  std::string out;
  for (int i = 0; i < 256; ++i) {
    if (palette[i]) AppendOsc(&out, fmt::format("4;{}", i), *palette[i]);
  }
  if (foreground) AppendOsc(&out, "10", *foreground);
  if (background) AppendOsc(&out, "11", *background);
  if (cursor) AppendOsc(&out, "12", *cursor);
  return out;
}

}  // namespace corvane::vt
