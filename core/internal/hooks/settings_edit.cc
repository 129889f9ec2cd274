/*
 * Changes a settings file in two steps. PlanSettingsEdit reads the file and computes the new text
 * without writing, so a caller can look at the change first. SettingsEdit::Apply reads the file
 * again, refuses if its content no longer matches the plan, and then backs up the old text, writes
 * the new one and deletes surplus backups, in that order. Backups lie beside the settings path,
 * and their names carry the time stamp by which pruning sorts them.
 */
#include "core/internal/hooks/settings_edit.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/file.h"
#include "core/internal/sys/io.h"
#include "core/internal/sys/mkdir.h"

namespace corvane::hooks {
namespace {

// Counts the backup just written, so at most four older ones are left after a prune without
// failures.
constexpr int kKeepBackups = 5;
// Joins the settings file's name and the stamp. Writing and pruning both use it, so changing it
// would leave existing backups unnoticed by the prune.
constexpr std::string_view kBackupInfix = ".corvane-backup-";

// Gives "." for a bare name and "/" for a file in the root, so the result can be opened as a
// directory in either case.
std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An absent file counts as equal to an empty one.
bool SameContent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.value_or("") == b.value_or("");
}

errs::Error WriteSettings(const std::string& path, std::string_view content, mode_t mode) {
  std::string target = path;
  char buf[PATH_MAX];
  // Resolves symlinks so that the write goes to the file a link points to. When realpath fails, as
  // it does for a file that does not exist yet, the path is used as given.
  if (realpath(path.c_str(), buf) != nullptr) target = buf;
  if (errs::Error err = sys::MkdirAll(DirName(target), 0700)) return errs::Errorf("write settings: {}", err);
  if (errs::Error err = sys::WriteFileAtomic(target, content, mode)) {
    return errs::Errorf("write settings: {}", err);
  }
  return {};
}

// "20250102T030405Z" and an optional "-N": the stamp and N (0 when
// absent), or nothing.
std::optional<std::pair<std::string, long>> BackupSuffix(std::string_view rest) {
  // The stamp has a fixed width of 16: eight digits, T, six digits, Z. Names that merely share the
  // prefix fail here and are never pruned.
  if (rest.size() < 16 || rest[8] != 'T' || rest[15] != 'Z') return std::nullopt;
  for (size_t i = 0; i < 15; i++) {
    if (i != 8 && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
  }
  std::string stamp(rest.substr(0, 16));
  rest.remove_prefix(16);
  if (rest.empty()) return std::make_pair(stamp, 0L);
  if (rest[0] != '-' || rest.size() < 2) return std::nullopt;
  rest.remove_prefix(1);
  long n = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The number must use up the rest of the name, so "-2x" is refused. The sign check is needed
  // because from_chars accepts a minus, which would let "--2" through.
  if (ec != std::errc() || ptr != rest.data() + rest.size() || rest[0] == '+' || rest[0] == '-') {
    return std::nullopt;
  }
  return std::make_pair(stamp, n);
}

}  // namespace

errs::Result<SettingsFile> ReadSettings(const std::string& path) {
  sys::Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) {
    // A missing file is no error: content stays unset, which Apply later takes to mean that there
    // is nothing to back up.
    if (errno == ENOENT) return SettingsFile{};
    return errs::Errorf("read settings: {}", sys::Errno("open " + path, errno));
  }
  auto content = sys::ReadAll(f.get());
  if (!content.ok()) return errs::Errorf("read settings: {}", errs::Wrap(content.error(), "read " + path));
  struct stat st;
  // The mode is read from the open descriptor, so it belongs to the same file as the content even
  // if the path is replaced meanwhile. The mask keeps only the permission bits.
  if (fstat(f.get(), &st) != 0) return errs::Errorf("read settings: {}", sys::Errno("stat " + path, errno));
  return SettingsFile{std::move(*content), static_cast<mode_t>(st.st_mode & 0777)};
}

errs::Result<SettingsEdit> PlanSettingsEdit(const std::string& path, const EditFunc& edit) {
  auto file = ReadSettings(path);
  if (!file.ok()) return file.error();
  // The edit function sees an absent file as empty text, while Old in the result still records the
  // difference.
  auto next = edit(file->content.value_or(""));
  if (!next.ok()) return errs::Errorf("{}: {}", path, next.error());
  return SettingsEdit{path, std::move(file->content), std::move(*next), file->mode};
}

bool SettingsEdit::Changed() const { return Old.value_or("") != New; }

errs::Result<AppliedEdit> SettingsEdit::Apply(const std::function<errs::Error()>& prepare,
                                              const std::function<void(const std::string&)>& on_backup) const {
  auto now = ReadSettings(Path);
  if (!now.ok()) return now.error();
  // Compares content, not times, so a file that was rewritten with the same text still passes.
  // This runs before prepare, so a stale plan has no side effects.
  if (!SameContent(now->content, Old)) return errs::New("settings changed while waiting; run again");
  if (prepare) {
    if (errs::Error err = prepare()) return err;
  }
  std::string backup;
  // An existing but empty file is backed up too; only an absent one is skipped.
  if (Old) {
    auto written = BackupSettings(Path, *Old, clock::Now());
    if (!written.ok()) return written.error();
    backup = *written;
    // The callback runs before the settings are written, so the caller knows the backup's name
    // even if that write fails.
    if (on_backup) on_backup(backup);
  }
  if (errs::Error err = WriteSettings(Path, New, mode)) return err;
  if (backup.empty()) return AppliedEdit{};
  // By now the new settings are in place, so a prune error is returned as part of the result and
  // not as a failure of the edit.
  return AppliedEdit{backup, PruneBackups(Path, backup, kKeepBackups)};
}

errs::Result<std::string> BackupSettings(const std::string& path, std::string_view old, clock::Time now) {
  time_t secs = static_cast<time_t>(now.Unix());
  struct tm tm;
  // The stamp is in UTC, so backup names keep their order across time zones and clock changes for
  // summer time.
  gmtime_r(&secs, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string base = path + std::string(kBackupInfix) + stamp;
  for (int n = 0; n <= 99; n++) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    // O_EXCL makes the open fail if the name exists, so an earlier backup is not overwritten.
    // Further backups within the same second get -1, -2 and so on up to -99. The mode 0600 keeps
    // the copy private to its owner, whatever the mode of the settings file.
    sys::Fd f(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!f) {
      int e = errno;
      if (e == EEXIST && n < 99) continue;
      return errs::Errorf("back up settings: {}", sys::Errno("create " + name, e));
    }
    if (errs::Error err = sys::WriteAll(f.get(), old)) {
      return errs::Errorf("back up settings: {}", errs::Wrap(err, "write " + name));
    }
    // Closed by hand because a write error may only show up at close, and a backup must be
    // complete before the settings are replaced. Releasing the descriptor first prevents a second
    // close.
    if (close(f.release()) != 0) return errs::Errorf("back up settings: {}", sys::Errno("close " + name, errno));
    return name;
  }
  return errs::New("back up settings: no free name");  // not reached
}

errs::Error PruneBackups(const std::string& path, const std::string& newest, int keep) {
  std::string dir = DirName(path);
  std::string prefix = BaseName(path) + std::string(kBackupInfix);
  std::string newest_name = BaseName(newest);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errs::Errorf("prune settings backups: {}", sys::Errno("open " + dir, errno));
  struct Candidate {
    std::string name, stamp;
    long number;
  };
  std::vector<Candidate> candidates;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    // The newest backup is left out by name and not by its stamp, so it survives even if the clock
    // was set back.
    if (!name.starts_with(prefix) || name == newest_name) continue;
    auto suffix = BackupSuffix(std::string_view(name).substr(prefix.size()));
    if (!suffix) continue;
    struct stat st;
    // Links and directories with a matching name are skipped; only regular files are candidates.
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    candidates.push_back({name, suffix->first, suffix->second});
  }
  closedir(d);
  // Newest first. Stamps of equal width sort correctly as text, but the suffix is compared as a
  // number, so -10 counts as newer than -9.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    return a.number > b.number;
  });
  // The newest backup uses one of the places. With keep at 5 and seven candidates, indexes 0 to 3
  // stay and 4 to 6 are removed. A keep of 1 or less removes all candidates.
  size_t keep_older = keep > 1 ? static_cast<size_t>(keep - 1) : 0;
  std::vector<errs::Error> failures;
  std::string text;
  for (size_t i = keep_older; i < candidates.size(); i++) {
    std::string name = dir + "/" + candidates[i].name;
    if (unlink(name.c_str()) != 0) {
      // A failed removal does not stop the loop. The messages are gathered, one per line, and
      // returned together.
      failures.push_back(sys::Errno("remove " + name, errno));
      text += (text.empty() ? "" : "\n") + failures.back().message();
    }
  }
  if (failures.empty()) return {};
  return errs::Join("prune settings backups: " + text, failures);
}

}  // namespace corvane::hooks
