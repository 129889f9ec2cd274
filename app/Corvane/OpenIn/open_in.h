// OpenIn: which applications the "Open In" menu offers for a workspace's
// folder, and opening the folder in one. The list is a fixed table of
// well-known editors and IDEs (by desktop file id), less those the user
// hid, then the applications the user added; only installed ones (see
// DesktopApps) are listed. The user's two lists are the daemon settings
// "open_in_apps" (added) and "open_in_hidden" (hidden), desktop file ids
// joined by ",".
//
//   std::vector<OpenInApp> apps = OpenIn::Apps(OpenIn::Ids(apps_value), OpenIn::Ids(hidden_value));
//   OpenIn::Open(workspace.path(), apps[0]);
//
// Ids compare exactly, case and all. Open runs the entry's Exec line on the
// folder as a program with arguments, never through a shell; a failed
// start is logged ("open in <id> failed: <reason>") and nothing else.
// Main thread only.
#ifndef CORVANE_OPENIN_OPEN_IN_H_
#define CORVANE_OPENIN_OPEN_IN_H_

#include <QIcon>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane/OpenIn/desktop_apps.h"

namespace corvane::openin {

struct OpenInApp {
  std::string id;
  std::string name;  // the menu's title: the table's name, or the entry's Name
  InstalledApp app;

  friend bool operator==(const OpenInApp& a, const OpenInApp& b) {
    return a.id == b.id && a.name == b.name && a.app.path == b.app.path;
  }
};

struct OpenInCandidate {
  const char* id;
  const char* name;
};

class OpenIn {
 public:
  using Lookup = std::function<std::optional<InstalledApp>(const std::string& id)>;

  // The built-in table, in menu order.
  static const std::vector<OpenInCandidate>& Candidates();

  // A setting's ids: split at ",", blanks and tabs trimmed (line breaks
  // kept), empty pieces dropped, repeats kept. None reads as empty.
  static std::vector<std::string> Ids(const std::optional<std::string>& value);
  // The ids joined as the settings store them: "," and no blanks.
  static std::string Joined(const std::vector<std::string>& ids);

  // The installed built-ins not hidden, in table order, then the installed
  // added ones that are not built-ins, in their order.
  static std::vector<OpenInApp> Apps(const std::vector<std::string>& added, const std::vector<std::string>& hidden,
                                     const Lookup& lookup);
  // The same over the environment's application folders.
  static std::vector<OpenInApp> Apps(const std::vector<std::string>& added, const std::vector<std::string>& hidden);

  static bool IsBuiltIn(const std::string& id);

  // The (added, hidden) pair after the user adds id: a built-in leaves
  // hidden (every time it is there), anything else joins added unless it
  // is there already.
  static std::pair<std::vector<std::string>, std::vector<std::string>> Adding(const std::string& id,
                                                                                std::vector<std::string> added,
                                                                                std::vector<std::string> hidden);

  // Starts app on folder, detached.
  static void Open(const std::string& folder, const OpenInApp& app);
  // The same for the installed application of an id (a menu's choice);
  // one that is no longer installed is logged as a failed start.
  static void Open(const std::string& folder, const std::string& id, const std::string& name);

  // The entry's icon: its Icon is a theme name or a file; none without.
  static QIcon Icon(const InstalledApp& app);
};

}  // namespace corvane::openin

#endif  // CORVANE_OPENIN_OPEN_IN_H_
