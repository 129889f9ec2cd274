/*
 * Turns a raw terminal title into the short label clients show. The title is repaired to valid
 * UTF-8 and decoded to code points, so that stripping glyphs, trimming and the length cap never
 * split a character. A shell title goes back to UTF-8 for the prompt match and is cut to its
 * folder's last element. If nothing is left, the agent kind, the role or a fixed word stands in.
 */
#include "core/internal/session/supervisor/title.h"

#include <unicode/uchar.h>

#include <optional>
#include <vector>

#include "core/internal/strfmt/utf8.h"

namespace corvane::session::supervisor {

namespace {

bool IsSpace(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)); }

// The glyphs agents put before a title: spinners, bullets, joiners, marks.
bool SpinnerOrSpace(char32_t r) {
  if (IsSpace(r)) return true;
  switch (r) {
    // U+200B and U+200D are not Unicode white space, so IsSpace alone would let them through.
    case 0x00B7: case 0x200B: case 0x200D: case 0x2022: case 0xFE0E: case 0xFE0F:
      return true;
    default:
      break;
  }
  if ((r >= 0x25D0 && r <= 0x25D3) || (r >= 0x2722 && r <= 0x273D) || (r >= 0x2800 && r <= 0x28FF)) return true;
  // A combining mark at the front has lost the glyph it belonged to and would otherwise attach to
  // whatever is shown before the title.
  int8_t type = u_charType(static_cast<UChar32>(r));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

std::u32string Decode(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    strfmt::DecodedRune d = strfmt::DecodeRune(s);
    out.push_back(d.rune);
    s.remove_prefix(d.width);
  }
  return out;
}

std::string Encode(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) strfmt::AppendRune(out, r);
  return out;
}

std::u32string Trim(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}

// The last element of a folder path: "." for nothing, "/" for the root.
std::string LastElement(std::string path) {
  // For "/srv//" the slashes at the end go first, leaving "/srv" and then "srv". The size check in
  // the loop keeps one slash, so "//" gives "/".
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The folder of a shell's "user@host: folder" title, as the pattern
// ^[^@\s]+@[^:\s]+:\s*(.+)$ finds it; written out because std::regex
// recurses per character and a long title would exhaust the stack.
std::optional<std::string> ShellFolder(std::string_view t) {
  size_t at = t.find('@');
  if (at == 0 || at == std::string_view::npos) return std::nullopt;
  for (char c : t.substr(0, at)) {
    if (AsciiSpace(c)) return std::nullopt;
  }
  // The search starts after the first "@", so the host part may hold another: "ana@b@x: /srv/a"
  // yields "/srv/a".
  size_t colon = t.find(':', at + 1);
  if (colon == std::string_view::npos || colon == at + 1) return std::nullopt;
  for (char c : t.substr(at + 1, colon - at - 1)) {
    if (AsciiSpace(c)) return std::nullopt;
  }
  std::string_view rest = t.substr(colon + 1);
  size_t skip = 0;
  while (skip < rest.size() && AsciiSpace(rest[skip])) ++skip;
  // "." matches no line end; an all-blank rest leaves its last blank.
  if (skip == rest.size()) skip = rest.empty() ? 0 : rest.size() - 1;
  std::string_view folder = rest.substr(skip);
  if (folder.empty() || folder.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  return std::string(folder);
}

}  // namespace

std::string DisplayTitle(std::string_view title, std::string_view agent_kind, std::string_view role) {
  std::u32string runes = Decode(strfmt::ToValidUTF8(title));
  size_t skip = 0;
  while (skip < runes.size() && SpinnerOrSpace(runes[skip])) ++skip;
  std::u32string text = Trim(std::u32string_view(runes).substr(skip));

  if (role == "shell") {
    // When the pattern does not match, as for "vim" or "ana@box:", the whole title stays.
    if (auto folder = ShellFolder(Encode(text))) text = Decode(LastElement(Encode(Trim(Decode(*folder)))));
  }
  if (!text.empty()) {
    if (text.size() > kMaxDisplayTitle) {
      // One place is kept for the ellipsis: 201 code points become 199 plus "…", while exactly 200
      // pass unchanged.
      text.resize(kMaxDisplayTitle - 1);
      text.push_back(U'\u2026');
    }
    return Encode(text);
  }
  if (!agent_kind.empty()) return std::string(agent_kind);
  if (!role.empty()) return std::string(role);
  return "session";
}

std::string AgentTitle(std::string_view agent_kind) {
  if (agent_kind == "claude") return "Claude";
  if (agent_kind == "codex") return "Codex";
  return "";
}

}  // namespace corvane::session::supervisor
