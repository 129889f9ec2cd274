/*
 * Exercises planning, applying, backing up and pruning on real files in temporary directories.
 * Most tests plan an edit with a canned replacement, apply it, then check contents, permission
 * bits and the exact list of names left behind, so a stray backup or temporary file would show.
 * The last test calls the backup and prune functions directly with fixed times, because Apply
 * takes no time argument and its backup names cannot be predicted in full.
 */
#include "core/internal/hooks/settings_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::hooks {
namespace {

// The edit ignores the old content. The lambda holds its own copy of text, so the returned
// function may outlive the argument.
EditFunc Replace(std::string text) {
  return [text](std::string_view) -> errs::Result<std::string> { return text; };
}

// Sorted because directory_iterator gives no fixed order. Directories and symbolic links are
// listed too, but nothing below the top level.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SettingsEditTest, NewFileIsPrivateWithoutBackup) {
  testsupport::TempDir dir;
  // Neither parent directory exists yet, so Apply has to create them; the last check expects 0700
  // on the created one.
  std::string path = dir / "deep/er/settings.json";
  auto edit = PlanSettingsEdit(path, Replace("{}\n"));
  ASSERT_TRUE(edit.ok()) << edit.error();
  EXPECT_FALSE(edit->Old.has_value());
  EXPECT_TRUE(edit->Changed());
  std::string backups;
  // Appending rather than assigning would reveal any call of on_backup, which must stay silent
  // when there was no file to save.
  auto done = edit->Apply({}, [&](const std::string& b) { backups += b; });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->Backup, "");
  EXPECT_EQ(backups, "");
  EXPECT_EQ(testsupport::ReadFile(path), "{}\n");
  EXPECT_EQ(testsupport::FileMode(path), 0600u);
  EXPECT_EQ(testsupport::FileMode(dir / "deep"), 0700u);
}

TEST(SettingsEditTest, ExistingFileKeepsModeAndBacksUp) {
  testsupport::TempDir dir;
  // An empty file is not a missing one: Old holds an empty string here, so a backup is still due.
  std::string path = dir.Write("settings.json", "");
  // 0640 differs from the 0600 default, so the later check can tell a kept mode from a default
  // one.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  auto edit = PlanSettingsEdit(path, Replace("{\"a\":1}\n"));
  ASSERT_TRUE(edit.ok());
  ASSERT_TRUE(edit->Old.has_value());
  std::string reported;
  auto done = edit->Apply({}, [&](const std::string& b) { reported = b; });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->Backup, reported);
  EXPECT_TRUE(done->PruneErr.ok());
  EXPECT_EQ(testsupport::ReadFile(done->Backup), "");
  // The saved content is empty, so the backup's existence is checked separately.
  EXPECT_TRUE(std::filesystem::exists(done->Backup));
  EXPECT_EQ(testsupport::FileMode(done->Backup), 0600u);
  EXPECT_EQ(testsupport::FileMode(path), 0640u);
  EXPECT_EQ(testsupport::ReadFile(path), "{\"a\":1}\n");
  // Only the prefix is fixed, since the stamp comes from the time of the run; the final 2 is the
  // first digit of the year.
  EXPECT_EQ(std::filesystem::path(done->Backup).filename().string().rfind("settings.json.corvane-backup-2", 0), 0u);
}

TEST(SettingsEditTest, RefusalsWriteNothing) {
  testsupport::TempDir dir;
  std::string path = dir.Write("settings.json", "old\n");
  auto edit = PlanSettingsEdit(path, Replace("new\n"));
  ASSERT_TRUE(edit.ok());

  // Another writer steps in between planning and applying. The edit must leave that writer's bytes
  // alone and make no backup.
  testsupport::WriteFile(path, "changed\n");
  auto done = edit->Apply();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), "settings changed while waiting; run again");
  EXPECT_EQ(testsupport::ReadFile(path), "changed\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"settings.json"});

  // Putting the planned bytes back makes the same edit applicable again, so this Apply gets as far
  // as prepare, whose error must come back as it is and before any backup is made.
  testsupport::WriteFile(path, "old\n");
  errs::Error refused = errs::New("no link");
  done = edit->Apply([&] { return refused; });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), refused);
  EXPECT_EQ(testsupport::ReadFile(path), "old\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"settings.json"});

  auto failed = PlanSettingsEdit(path, [](std::string_view) -> errs::Result<std::string> {
    return errs::New("settings are not valid JSON");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), path + ": settings are not valid JSON");
}

TEST(SettingsEditTest, WritesThroughALink) {
  testsupport::TempDir dir;
  std::string target = dir.Write("dotfiles/settings.json", "old\n");
  // Link and target sit in different directories, so the backup's place shows which of the two
  // paths named it.
  std::string link = dir.Mkdir("claude") + "/settings.json";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  auto edit = PlanSettingsEdit(link, Replace("new\n"));
  ASSERT_TRUE(edit.ok());
  auto done = edit->Apply();
  ASSERT_TRUE(done.ok()) << done.error();
  // Renaming a new file over the link's own path would have replaced the link with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testsupport::ReadFile(target), "new\n");
  EXPECT_EQ(std::filesystem::path(done->Backup).parent_path(), dir / "claude");
  EXPECT_EQ(testsupport::ReadFile(done->Backup), "old\n");
}

TEST(SettingsEditTest, BackupNamesAndPruning) {
  testsupport::TempDir dir;
  std::string path = dir.Write("settings.json", "x");
  clock::Time t = *clock::ParseRFC3339("2025-01-02T03:04:05Z");
  auto first = BackupSettings(path, "one", t);
  // The same second gives the same name, so the second backup takes the suffix -1 instead of
  // overwriting the first.
  auto second = BackupSettings(path, "two", t);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, path + ".corvane-backup-20250102T030405Z");
  EXPECT_EQ(*second, path + ".corvane-backup-20250102T030405Z-1");
  EXPECT_EQ(testsupport::ReadFile(*second), "two");

  // Seven older backups; the stray files must survive.
  std::string prefix = "settings.json.corvane-backup-";
  // These five and the two made above are the seven.
  for (const char* s : {"20240101T000000Z", "20240102T000000Z", "20240103T000000Z", "20240104T000000Z",
                        "20240105T000000Z"}) {
    dir.Write(prefix + s, "");
  }
  // From here on come names pruning must pass over: a letter among the digits, a suffix that is no
  // number, another file's backup, a directory and a symbolic link.
  dir.Write(prefix + "2024010xT000000Z", "");
  dir.Write(prefix + "20240101T000000Z-x", "");
  dir.Write("other.json.corvane-backup-20200101T000000Z", "");
  dir.Mkdir(prefix + "20200101T000000Z");
  // The link resolves to settings.json, a regular file, so a type check that followed links would
  // wrongly delete it.
  ASSERT_EQ(symlink("settings.json", (dir / (prefix + "20200102T000000Z")).c_str()), 0);

  auto newest = BackupSettings(path, "three", *clock::ParseRFC3339("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(newest.ok());
  // Keeping 5 means the newest plus four others: both from 20250102, then 20240105 and 20240104.
  // The three from 20240101 to 20240103 go.
  EXPECT_TRUE(PruneBackups(path, *newest, 5).ok());
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{
                                   "other.json.corvane-backup-20200101T000000Z",
                                   "settings.json",
                                   prefix + "20200101T000000Z",
                                   prefix + "20200102T000000Z",
                                   prefix + "20240101T000000Z-x",
                                   prefix + "20240104T000000Z",
                                   prefix + "20240105T000000Z",
                                   prefix + "2024010xT000000Z",
                                   prefix + "20250102T030405Z",
                                   prefix + "20250102T030405Z-1",
                                   prefix + "20260101T000000Z",
                               }));
}

}  // namespace
}  // namespace corvane::hooks
