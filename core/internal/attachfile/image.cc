#include "core/internal/attachfile/image.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/internal/strfmt/utf8.h"

namespace corvane::attachfile {

namespace {

constexpr std::array<std::string_view, 10> kImages = {
    "png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp",
};
constexpr std::array<std::string_view, 5> kReadableImages = {
    "png", "jpg", "jpeg", "gif", "webp",
};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& table, std::string_view ext) {
  return !ext.empty() && std::find(table.begin(), table.end(), ext) != table.end();
}

}  // namespace

std::string Ext(std::string_view path) {
  // The last component; trailing separators do not make an empty one.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

  size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) return "";
  name.remove_prefix(start);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";

  // Simple case mapping per character, so that "HE\u0130C" gives "heic" as
  // any Unicode-aware lower-casing would; invalid bytes are kept as they are.
  std::string_view rest = name.substr(dot + 1);
  std::string ext;
  while (!rest.empty()) {
    strfmt::DecodedRune d = strfmt::DecodeRune(rest);
    if (d.rune == strfmt::kRuneError && d.width == 1) {
      ext += rest.front();
    } else {
      strfmt::AppendRune(ext, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.rune))));
    }
    rest.remove_prefix(d.width);
  }
  return ext;
}

bool IsImage(std::string_view path) { return Contains(kImages, Ext(path)); }

bool ReadableImage(std::string_view path) { return Contains(kReadableImages, Ext(path)); }

}  // namespace corvane::attachfile
