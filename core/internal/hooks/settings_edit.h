// SettingsEdit: a change to an agent's settings file, planned first so the
// user can see it, applied later.
//
// Apply re-reads the file and refuses when it changed since planning,
// keeps the old bytes in a private backup beside it, writes the new bytes
// atomically (through a symbolic link, to its target) and keeps the five
// newest backups.
//
//   auto edit = hooks::PlanSettingsEdit(path, [&](std::string_view old) {
//     return hooks::InstallClaude(old, exe);
//   });
//   if (edit->Changed()) { Print(hooks::Diff(...)); auto done = edit->Apply(link, report); }
#ifndef CORVANE_HOOKS_SETTINGS_EDIT_H_
#define CORVANE_HOOKS_SETTINGS_EDIT_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"

namespace corvane::hooks {

struct SettingsFile {
  std::optional<std::string> content;  // none when the file does not exist
  mode_t mode = 0600;                  // the file's permission bits, 0600 for a new one
};

// Error: "read settings: ..." (a missing file is no error).
errs::Result<SettingsFile> ReadSettings(const std::string& path);

struct AppliedEdit {
  std::string Backup;    // empty when the file did not exist before
  errs::Error PruneErr;  // pruning old backups failed; the edit stands
};

struct SettingsEdit {
  std::string Path;
  std::optional<std::string> Old;  // none when the file did not exist
  std::string New;
  mode_t mode = 0600;

  // Whether New differs from Old (none and empty are equal).
  bool Changed() const;

  // Writes New when the file still holds Old: runs prepare first (its error
  // stops everything), backs Old up and reports the backup's path to
  // on_backup, writes, prunes. Errors: "settings changed while waiting; run
  // again", "back up settings: ...", "write settings: ...", ReadSettings's.
  errs::Result<AppliedEdit> Apply(const std::function<errs::Error()>& prepare = {},
                                  const std::function<void(const std::string&)>& on_backup = {}) const;
};

using EditFunc = std::function<errs::Result<std::string>(std::string_view)>;

// Reads path and runs edit on its content (empty when missing). Errors:
// ReadSettings's, or "<path>: <edit's error>".
errs::Result<SettingsEdit> PlanSettingsEdit(const std::string& path, const EditFunc& edit);

// Writes old beside path as <name>.corvane-backup-<YYYYMMDDTHHMMSSZ of
// now>, mode 0600, created exclusively; "-1" to "-99" is added on clashes.
// Error: "back up settings: ...".
errs::Result<std::string> BackupSettings(const std::string& path, std::string_view old, clock::Time now);

// Deletes all but the keep - 1 newest backups of path other than newest
// (regular files with a well-formed name only). Error: "prune settings
// backups: ...".
errs::Error PruneBackups(const std::string& path, const std::string& newest, int keep);

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_SETTINGS_EDIT_H_
