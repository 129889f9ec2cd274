// The terminal's own light and dark themes, built into the library as the
// text of theme files, so that no installed file can be missing.
#ifndef CORVANE_VITREL_CORE_THEMES_H_
#define CORVANE_VITREL_CORE_THEMES_H_

#include <optional>
#include <string_view>

namespace corvane::vitrel {

inline constexpr std::string_view kLightThemeName = "Corvane Light";
inline constexpr std::string_view kDarkThemeName = "Corvane Dark";

// The theme file's text for kLightThemeName or kDarkThemeName (exact
// names), or none.
std::optional<std::string_view> BuiltinTheme(std::string_view name);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_THEMES_H_
