/*
 * Formats the replies a terminal gives when a program asks about its version, cursor, modes,
 * capabilities or colours. The report functions return the escape sequences as strings and send
 * nothing themselves. CapabilityReport decodes hex names, looks them up and encodes the values
 * back into hex.
 */
#include "core/internal/vt/answers.h"

#include <fmt/format.h>

#include "core/internal/buildinfo/buildinfo.h"

namespace corvane::vt {
namespace {

// Gives an empty string for an odd length or a non-hex digit, which Capability then treats as an
// unknown name.
std::string HexDecode(std::string_view hex) {
  std::string out;
  if (hex.size() % 2 != 0) return out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string HexEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) fmt::format_to(std::back_inserter(out), "{:02X}", c);
  return out;
}

// The capabilities answered: the terminal's name and its colour count.
std::string_view Capability(std::string_view name) {
  if (name == "TN" || name == "name") return "xterm-256color";
  if (name == "Co" || name == "colors") return "256";
  return {};
}

}  // namespace

std::string VersionText() { return fmt::format("corvane {}", buildinfo::kVersion); }

std::string VersionReport() { return fmt::format("\x1bP>|{}\x1b\\", VersionText()); }

std::string CursorReport(int row, int col) { return fmt::format("\x1b[{};{}R", row, col); }

std::string ModeReport(const Modes& modes, int mode, bool dec) {
  // 0 means not recognised, 1 set and 2 reset.
  int state = 0;
  if (dec) {
    // alt_screen is compared with the mode number itself, so while it holds 1049 a query for 47
    // gets 2.
    if (mode == 47 || mode == 1047 || mode == 1049) {
      state = modes.alt_screen == mode ? 1 : 2;
    } else if (auto on = modes.Dec(mode)) {
      state = *on ? 1 : 2;
    }
    return fmt::format("\x1b[?{};{}$y", mode, state);
  }
  if (mode == 4) state = modes.insert ? 1 : 2;
  if (mode == 20) state = modes.newline ? 1 : 2;
  return fmt::format("\x1b[{};{}$y", mode, state);
}

// Answers each name with its own sequence and echoes the hex as it came: 436F (Co) gives
// 436F=323536. An empty list still yields one failure reply.
std::string CapabilityReport(std::string_view hex_names) {
  std::string out;
  while (true) {
    size_t semi = hex_names.find(';');
    std::string_view hex = hex_names.substr(0, semi);
    // The view points at a literal, so it outlives the decoded name.
    std::string_view value = Capability(HexDecode(hex));
    if (value.empty()) {
      fmt::format_to(std::back_inserter(out), "\x1bP0+r{}\x1b\\", hex);
    } else {
      fmt::format_to(std::back_inserter(out), "\x1bP1+r{}={}\x1b\\", hex, HexEncode(value));
    }
    if (semi == std::string_view::npos) break;
    hex_names.remove_prefix(semi + 1);
  }
  return out;
}

// A negative index leaves the index field out. A component of 0x80 is sent as 8080.
std::string ColorReport(int number, int index, Rgb c, std::string_view terminator) {
  // Each 8-bit component doubled to the 16 bits xterm reports.
  std::string out = index < 0 ? fmt::format("\x1b]{};", number) : fmt::format("\x1b]{};{};", number, index);
  fmt::format_to(std::back_inserter(out), "rgb:{0:02x}{0:02x}/{1:02x}{1:02x}/{2:02x}{2:02x}", c.r, c.g, c.b);
  out.append(terminator);
  return out;
}

}  // namespace corvane::vt
