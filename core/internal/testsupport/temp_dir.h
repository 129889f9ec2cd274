// TempDir: a fresh folder for one test, removed with everything in it when
// the TempDir goes.
//
//   testsupport::TempDir dir;
//   std::string config = dir.Write("config/config.toml", "[ui]\n");
//   RunTheThing(dir / "state");
//
// A private folder has mode 0700 and lives under $TMPDIR, or /tmp when that
// is unset. A shared one is for a test that acts as another user (uid
// 65534, as root): it lives under /tmp whatever $TMPDIR says, since $TMPDIR
// may sit in a home folder only its owner can enter, and has mode 0755.
// Removal first gives the owner back every permission a test took away
// from a folder inside it.
#ifndef CORVANE_TESTSUPPORT_TEMP_DIR_H_
#define CORVANE_TESTSUPPORT_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace corvane::testsupport {

enum class Reach {
  kOwner,     // mode 0700 under $TMPDIR or /tmp
  kEveryone,  // mode 0755 under /tmp
};

class TempDir {
 public:
  // Creates the folder; a process that cannot is aborted with a message,
  // since no test can go on without it.
  explicit TempDir(Reach reach = Reach::kOwner);
  // The same, mode 0700, inside parent (an existing folder): for a test or
  // benchmark that needs it on a given file system.
  explicit TempDir(std::string_view parent);
  ~TempDir();

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path, without a trailing slash.
  const std::string& path() const { return path_; }

  // path() + "/" + rel.
  std::string operator/(std::string_view rel) const;

  // Writes content to rel, creating the folders on the way; returns the
  // file's path. A failure is a test failure.
  std::string Write(std::string_view rel, std::string_view content) const;

  // Creates the folder rel and those on the way; returns its path.
  std::string Mkdir(std::string_view rel) const;

 private:
  void Create(std::string_view parent);
  void Remove();

  std::string path_;
};

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_TEMP_DIR_H_
