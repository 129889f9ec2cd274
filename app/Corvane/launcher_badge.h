// LauncherBadge: the unread count on the program's launcher icon, through
// the `com.canonical.Unity.LauncherEntry` signal `Update` that docks and
// task bars (Dash to Dock, Plank, KDE's task manager) listen for:
//
//   Update("application://corvane.desktop", {"count": int64 n, "count-visible": n > 0})
//
// A signal, not a call: nothing answers, nothing is waited for, and with no
// listener (or no bus) it is simply lost. So every Set sends again, also
// with an unchanged count, and a dock started later learns the count at the
// next change. Main thread only.
#ifndef CORVANE_APP_LAUNCHER_BADGE_H_
#define CORVANE_APP_LAUNCHER_BADGE_H_

#include <QDBusConnection>
#include <QString>

namespace corvane::app {

class LauncherBadge {
 public:
  static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* kPath = "/io/mirelot/corvane/LauncherEntry";
  static constexpr const char* kAppUri = "application://corvane.desktop";

  explicit LauncherBadge(QDBusConnection bus) : bus_(std::move(bus)) {}

  // count below 1 clears the badge.
  void Set(int count);

 private:
  QDBusConnection bus_;
};

}  // namespace corvane::app

#endif  // CORVANE_APP_LAUNCHER_BADGE_H_
