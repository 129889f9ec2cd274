// Updater: whether this build updates itself, and the menu's "Check for
// Updates…" action. Linux packages are updated by the package manager, so
// there is no update framework behind it: availability is devBuild on a
// development build and notConfigured on a release, no check can start,
// and there is no feed, preview channel or scheduled check to act on.
//
//   Updater updater(orvikclient::CurrentChannel());
//   updater.Start();
//   check_item->setEnabled(updater.CanCheckForUpdates());   // always false
//
// Main thread only.
#ifndef CORVANE_UPDATES_UPDATER_H_
#define CORVANE_UPDATES_UPDATER_H_

#include <QObject>
#include <string>

namespace corvane::updates {

class Updater : public QObject {
  Q_OBJECT

 public:
  enum class Availability { kAvailable, kNotConfigured, kDevBuild };

  // channel: the build's release channel; only "stable" is a release.
  explicit Updater(const std::string& channel, QObject* parent = nullptr);

  Availability availability() const { return availability_; }

  // Logs why updates are off on a release build; starts nothing.
  void Start();

  // Whether the menu item may start a check: never without a backend.
  bool CanCheckForUpdates() const { return false; }
  // Does nothing: there is nothing to check with.
  void CheckForUpdates() {}
  // Scheduled checks stay off; a write is ignored.
  bool AutomaticallyChecks() const { return false; }
  void SetAutomaticallyChecks(bool) {}

 private:
  Availability availability_;
};

}  // namespace corvane::updates

#endif  // CORVANE_UPDATES_UPDATER_H_
