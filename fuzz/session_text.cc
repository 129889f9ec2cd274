// Terminal titles that programs set, and text pasted or typed as a prompt,
// on any bytes: the display title is valid UTF-8, never empty and at most
// 200 characters; cleaned text is valid UTF-8 without control characters
// but tab and line feed; a shell word holds no control character and, in
// its backslash form, reads back as the path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/title.h"
#include "core/internal/strfmt/utf8.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::strfmt::DecodeRune;

size_t Runes(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).width);
    ++n;
  }
  return n;
}

bool HasControl(std::string_view s, bool allow_tab_lf) {
  while (!s.empty()) {
    char32_t r = DecodeRune(s).rune;
    s.remove_prefix(DecodeRune(s).width);
    if (allow_tab_lf && (r == '\t' || r == '\n')) continue;
    if (r <= 0x1F || (r >= 0x7F && r <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const char* role : {"shell", "agent", ""}) {
    std::string title = session::supervisor::DisplayTitle(text, "", role);
    if (title.empty()) fuzz::Fail("empty display title");
    if (!strfmt::ValidUTF8(title)) fuzz::Fail("display title is not UTF-8");
    if (Runes(title) > session::supervisor::kMaxDisplayTitle) fuzz::Fail("display title too long");
  }

  std::string clean = session::supervisor::SanitizePrompt(text);
  if (!strfmt::ValidUTF8(clean)) fuzz::Fail("cleaned text is not UTF-8");
  if (HasControl(clean, true)) fuzz::Fail("cleaned text keeps a control character");

  std::string word = session::supervisor::ShellEscape(text);
  if (HasControl(word, false)) fuzz::Fail("shell word holds a control character");
  if (word.rfind("$'", 0) != 0) {
    std::string back;
    for (size_t i = 0; i < word.size(); ++i) {
      if (word[i] == '\\' && i + 1 < word.size()) ++i;
      back.push_back(word[i]);
    }
    if (back != text) fuzz::Fail("backslash form does not read back");
  }
  return 0;
}
