/*
 * Turns the build's recorded version and commit strings into a VersionInfo and formats its
 * optional fields, with a fallback text where one is missing.
 */
#include "app/Corvane/Settings/app_version.h"

#include "core/internal/buildinfo/build_commit.h"
#include "core/internal/buildinfo/buildinfo.h"

namespace corvane::settings {

VersionInfo VersionInfo::Current() {
  std::string_view version = buildinfo::kVersion;
  // Drops a single leading "v", so "v0.1.0" becomes "0.1.0"; DistinctCommit puts it back for its
  // comparison.
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return VersionInfo{std::string(version), std::string(buildinfo::kShortCommit), std::string(buildinfo::kCommit),
                     "Corvane"};
}

std::string AppVersion::Text(const VersionInfo& info) {
  return info.short_version.value_or("?") + " (" + info.build.value_or("?") + ")";
}

std::string AppVersion::Commit(const VersionInfo& info) { return info.commit.value_or("dev"); }

std::optional<std::string> AppVersion::DistinctCommit(const VersionInfo& info) {
  std::string commit = Commit(info);
  // Without a short version there is nothing to compare with, so the commit, or "dev", is
  // returned.
  if (info.short_version && commit == "v" + *info.short_version) return std::nullopt;
  return commit;
}

std::string AppVersion::Name(const VersionInfo& info) { return info.name.value_or("Corvane"); }

}  // namespace corvane::settings
