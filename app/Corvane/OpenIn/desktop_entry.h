// DesktopEntry: what the application reads of a .desktop file (the
// freedesktop.org Desktop Entry format), outside input from any package or
// user. Only the [Desktop Entry] group counts; localised keys ("Name[de]")
// and other groups are skipped; the first of a repeated key wins; the
// escapes \s \n \t \r \\ are undone in every value.
//
//   std::optional<DesktopEntry> e = ParseDesktopEntry(text);
//   std::optional<std::vector<std::string>> argv = ExecArgs(*e, "/src/w", path);
//
// ExecArgs turns the Exec line into the arguments of a program run on one
// folder, never through a shell: quoting as the format gives it (double
// quotes, with \" \` \$ \\ inside them), %f %F the folder as one argument,
// %u %U its file URL, %i the icon option, %c the name, %k the entry's path,
// %% a percent sign, the deprecated %d %D %n %N %v %m removed. A line with
// no code for files gets the folder as its last argument. An unknown code,
// an open quote or an empty line make the entry unusable (none).
//
// Pure; callable from any thread.
#ifndef CORVANE_OPENIN_DESKTOP_ENTRY_H_
#define CORVANE_OPENIN_DESKTOP_ENTRY_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::openin {

// Files larger than this are not read as entries.
inline constexpr size_t kMaxDesktopEntryBytes = 1 << 20;

struct DesktopEntry {
  std::string type;      // "Application", "Link", ...
  std::string name;
  std::string exec;      // unescaped, still quoted as in the file
  std::string try_exec;
  std::string icon;
  std::string path;      // the working folder, when given
  bool hidden = false;   // the entry counts as deleted
  bool terminal = false;

  friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// None when the text has no [Desktop Entry] group or is too large.
std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text);

std::optional<std::vector<std::string>> ExecArgs(const DesktopEntry& entry, const std::string& folder,
                                                 const std::string& desktop_path);

// An application this program can start on a folder: Type=Application,
// not hidden, not for a terminal, with a name and a usable Exec line.
bool IsLaunchable(const DesktopEntry& entry);

}  // namespace corvane::openin

#endif  // CORVANE_OPENIN_DESKTOP_ENTRY_H_
