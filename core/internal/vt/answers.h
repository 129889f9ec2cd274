// Package-private: the replies the virtual terminal gives to queries.
#ifndef CORVANE_VT_ANSWERS_H_
#define CORVANE_VT_ANSWERS_H_

#include <string>
#include <string_view>

#include "core/internal/vt/colors.h"
#include "core/internal/vt/modes.h"

namespace corvane::vt {

inline constexpr std::string_view kPrimaryAttributes = "\x1b[?62;22;52c";
inline constexpr std::string_view kSecondaryAttributes = "\x1b[>1;10;0c";
inline constexpr std::string_view kTertiaryAttributes = "\x1bP!|00000000\x1b\\";
inline constexpr std::string_view kStatusOk = "\x1b[0n";

// The name in the version report: "corvane " and the build's version.
std::string VersionText();
// ESC P>|name ESC \.
std::string VersionReport();
// ESC[ROW;COLR from 1-based coordinates.
std::string CursorReport(int row, int col);
// The DECRQM answer for a DEC private (dec) or ANSI mode.
std::string ModeReport(const Modes& modes, int mode, bool dec);
// The XTGETTCAP answers for names, hex-encoded and separated by ';'.
std::string CapabilityReport(std::string_view hex_names);

// ESC]4;index;rgb:RRRR/GGGG/BBBB, or ESC]number;rgb:... for index < 0,
// then terminator.
std::string ColorReport(int number, int index, Rgb color, std::string_view terminator);

}  // namespace corvane::vt

#endif  // CORVANE_VT_ANSWERS_H_
