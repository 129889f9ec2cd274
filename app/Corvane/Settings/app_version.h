// The version texts of the Updates, Daemon and About panes, made from the
// facts of the build: its version, the commit it was built from and the
// application's name. Any fact may be missing (a test, a build outside a
// git checkout records "unknown" as its commit).
//
//   VersionInfo info = VersionInfo::Current();
//   AppVersion::Text(info)            // "0.1.0 (3f2c9a1b07de)"
//   AppVersion::DistinctCommit(info)  // "v0.1.0-3-g3f2c9a1" ; none on the tagged build
//
// Pure; callable from any thread.
#ifndef CORVANE_SETTINGS_APP_VERSION_H_
#define CORVANE_SETTINGS_APP_VERSION_H_

#include <optional>
#include <string>

namespace corvane::settings {

struct VersionInfo {
  std::optional<std::string> short_version;  // "0.1.0"
  std::optional<std::string> build;          // the commit's short hash
  std::optional<std::string> commit;         // git describe: "v0.1.0-3-g3f2c9a1"
  std::optional<std::string> name;           // "Corvane"

  // This build's facts.
  static VersionInfo Current();
};

class AppVersion {
 public:
  AppVersion() = delete;

  // The short version, a blank and the build in parentheses, "?" for each
  // one missing: "0.1.0 (3f2c9a1b07de)".
  static std::string Text(const VersionInfo& info);
  // The commit, else "dev".
  static std::string Commit(const VersionInfo& info);
  // Commit, except none when it says no more than the version: "v"
  // followed by the short version exactly.
  static std::optional<std::string> DistinctCommit(const VersionInfo& info);
  // The name, else "Corvane".
  static std::string Name(const VersionInfo& info);
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_APP_VERSION_H_
