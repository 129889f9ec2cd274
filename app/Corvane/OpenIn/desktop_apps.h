// DesktopApps: the applications installed for this user, as desktop
// entries in the XDG application folders: $XDG_DATA_HOME/applications
// (default ~/.local/share/applications) first, then each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share) + /applications.
// An entry's id is its path below its folder with "/" turned into "-"
// ("jetbrains/idea.desktop" is "jetbrains-idea.desktop"); the first folder
// that has an id decides it, so a hidden or broken entry there hides the
// same id further down, as the format says.
//
//   DesktopApps apps(DesktopApps::FromEnvironment());
//   if (std::optional<InstalledApp> app = apps.Find("code.desktop")) Open(folder, *app);
//
// Find looks an id up with a few stats (the id as a file name in each
// folder, then with its dashes read as subfolders), never a scan of the
// folders, and reads the one file it finds. Broken
// entries, entries that are not launchable applications, and programs
// (Exec's, TryExec's) found neither as an executable path nor on $PATH
// count as not installed. Main thread or any one thread.
#ifndef CORVANE_OPENIN_DESKTOP_APPS_H_
#define CORVANE_OPENIN_DESKTOP_APPS_H_

#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/OpenIn/desktop_entry.h"

namespace corvane::openin {

struct InstalledApp {
  std::string id;
  std::string path;  // the desktop file
  DesktopEntry entry;
};

class DesktopApps {
 public:
  // The application folders of the environment, first first.
  static std::vector<std::string> FromEnvironment();

  explicit DesktopApps(std::vector<std::string> folders);

  std::optional<InstalledApp> Find(const std::string& id) const;
  // The desktop file that decides id, installed or not; none when no
  // folder has one.
  std::optional<std::string> PathOf(const std::string& id) const;
  // The id of a desktop file when it lies in one of the folders (and is
  // the one that decides its id); none otherwise.
  std::optional<std::string> IdOf(const std::string& path) const;
  // Reads path as an installed application, whatever its id.
  static std::optional<InstalledApp> Read(const std::string& id, const std::string& path);

 private:
  std::vector<std::string> folders_;
};

}  // namespace corvane::openin

#endif  // CORVANE_OPENIN_DESKTOP_APPS_H_
