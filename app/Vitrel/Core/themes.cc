/*
 * Keeps the two built-in themes as configuration text, one "key = value" per line, and looks them
 * up by name. The caller gets the raw text, its leading "#" title line included, not parsed
 * colours. The views point at string literals, so they stay valid for the whole run and need no
 * copy.
 */
#include "app/Vitrel/Core/themes.h"

namespace corvane::vitrel {
namespace {

// Warm paper with ink that keeps 4.5:1 contrast for every normal colour.
constexpr std::string_view kLight = R"(# Corvane Light
background = #faf8f3
foreground = #2b2f36
cursor-color = #3a6ea5
cursor-text = #faf8f3
selection-background = #d6e2f0
selection-foreground = #2b2f36
palette = 0=#2b2f36
palette = 1=#b3382c
palette = 2=#3d7a2a
palette = 3=#8a6100
palette = 4=#2f62a8
palette = 5=#8e3f99
palette = 6=#17798a
palette = 7=#d9d5cc
palette = 8=#6b7079
palette = 9=#d2503f
palette = 10=#4f9436
palette = 11=#a87a0a
palette = 12=#4a7fc4
palette = 13=#a957b5
palette = 14=#2592a5
palette = 15=#f2efe8
)";

// A blue-grey night with muted accents, bright ones for the bold colours.
constexpr std::string_view kDark = R"(# Corvane Dark
background = #1b1e24
foreground = #d5d9e0
cursor-color = #7fb0e8
cursor-text = #1b1e24
selection-background = #34404f
selection-foreground = #e6e9ee
palette = 0=#262a31
palette = 1=#e0685c
palette = 2=#8fc06f
palette = 3=#e0b961
palette = 4=#6fa2dc
palette = 5=#c387d0
palette = 6=#5fbfc9
palette = 7=#c5cad3
palette = 8=#5c6370
palette = 9=#f08a7e
palette = 10=#a9d98b
palette = 11=#f0cf7f
palette = 12=#8dbcf0
palette = 13=#d7a3e2
palette = 14=#80d6df
palette = 15=#eef0f3
)";

}  // namespace

// The name has to match in full, letter case included.
std::optional<std::string_view> BuiltinTheme(std::string_view name) {
  if (name == kLightThemeName) return kLight;
  if (name == kDarkThemeName) return kDark;
  // No value, rather than an empty text, lets the caller tell an unknown name from a theme.
  return std::nullopt;
}

}  // namespace corvane::vitrel
