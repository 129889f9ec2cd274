// AboutWindow: the application's icon, name, version, the commit when it
// says more than the version, the orvikd line while there is something to
// say (not connected, or a version other than the build's), and the links
// "Website", "Release Notes" and "Licenses" (the licence notices installed
// beside the program). Built once, on the first request, and kept until the
// program ends; closing only hides it.
//
//   AboutWindow about(&watch, VersionInfo::Current(), [](const QUrl& url) { QDesktopServices::openUrl(url); });
//   about.Present();
//
// Main thread only; the watch outlives the window.
#ifndef CORVANE_SETTINGS_ABOUT_WINDOW_H_
#define CORVANE_SETTINGS_ABOUT_WINDOW_H_

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/Corvane/Settings/app_version.h"
#include "app/Corvane/Settings/daemon_version_watch.h"

namespace corvane::settings {

struct AboutDetails {
  std::string name;
  std::string version;                // "Version 0.1.0 (3f2c9a1b07de)"
  std::optional<std::string> commit;  // AppVersion::DistinctCommit
  std::optional<std::string> daemon;  // "Daemon not connected", "Daemon v0.2.0"

  AboutDetails(const VersionInfo& info, const std::optional<std::string>& daemon_version);
  bool operator==(const AboutDetails&) const = default;
};

class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  using OpenUrl = std::function<void(const QUrl&)>;

  static constexpr char kWebsite[] = "https://corvane.dev";
  static constexpr char kChangelog[] = "https://corvane.dev/changelog";

  AboutWindow(DaemonVersionWatch* daemon, VersionInfo info, OpenUrl open_url, QWidget* parent = nullptr);

  // Shows the window in front.
  void Present();

  // The licence notices beside the program: <prefix>/share/corvane/
  // THIRD_PARTY_LICENSES for the program in <prefix>/bin (the build tree
  // lays it out alike).
  static QString LicensesPath();

  QLabel* commit_line() const { return commit_; }
  QWidget* daemon_row() const { return daemon_row_; }
  QLabel* daemon_line() const { return daemon_; }
  QLabel* version_line() const { return version_; }
  QPushButton* link(const QString& title) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();

  DaemonVersionWatch* watch_;
  bool placed_ = false;
  VersionInfo info_;
  OpenUrl open_url_;
  QLabel* version_;
  QLabel* commit_;
  QWidget* daemon_row_;
  QLabel* daemon_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_ABOUT_WINDOW_H_
