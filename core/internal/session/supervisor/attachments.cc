// Prompt attachments: files kept under the attachments folder, one folder
// per session, and staged files waiting for a session that does not exist
// yet ("staged/<id>/<file>").
#include "core/internal/session/supervisor/attachments.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "core/internal/ids/ids.h"
#include "core/internal/loop/loop.h"
#include "core/internal/paths/join.h"
#include "core/internal/session/supervisor/input.h"
#include "core/internal/session/supervisor/paste.h"
#include "core/internal/session/supervisor/state.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "core/internal/unixsock/private_dir.h"

namespace corvane::session::supervisor {

namespace {

// Bounds the search for a free name in Write and Claim. Each try takes a fresh seq_ value, so
// running out means a hundred different names were taken, and the caller gets an error instead of
// an endless loop.
constexpr int kNameAttempts = 100;

// The extension a stored file gets: the given name's own when it is a dot
// and one to eight ASCII letters or digits (^\.[A-Za-z0-9]{1,8}$), else
// ".bin".
std::string AttachmentExtOf(std::string_view name) {
  // Only the last path component counts, so a dot in a folder name starts no extension:
  // "dir.d/file" leaves "file" and ends as ".bin".
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return ".bin";
  std::string_view ext = base.substr(dot);
  // The size includes the dot: "a." leaves 1 and is refused, while ".12345678" has 9 and is the
  // longest that passes.
  if (ext.size() < 2 || ext.size() > 9) return ".bin";
  // The result goes into a file name, so nothing but plain ASCII may come from the caller's name.
  // Each byte of a multi-byte UTF-8 letter falls outside these ranges and yields ".bin".
  for (char c : ext.substr(1)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return ".bin";
  }
  return std::string(ext);
}

// Takes the extension as it stands, unchecked, and gives "" rather than ".bin" without a dot. For
// a path with no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the base.
std::string ExtOf(std::string_view path) {
  std::string_view base = path.substr(path.rfind('/') + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(base.substr(dot));
}

// Put and Stage call this before they touch the disk, so a refused upload leaves no folder behind.
// The limit itself passes: 16777216 bytes are accepted, one more is not.
errs::Error SizeCheck(std::string_view data) {
  if (data.empty()) return errs::Errorf("{}: empty attachment", ErrInvalid);
  if (data.size() > kMaxAttachment) {
    return errs::Errorf("{}: attachment of {} bytes exceeds {}", ErrInvalid, data.size(), kMaxAttachment);
  }
  return {};
}

// lstat does not follow links, so a dangling link still counts as a taken name where stat would
// report it missing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Creates a new file in dir, which must exist already, under a name such as "1700000000000-3.png".
// The path is returned only once all data is written and the file closed; after a later failure
// the partial file is removed.
errs::Result<std::string> Attachments::Write(const std::string& dir, const std::string& ext,
                                                      std::string_view data) {
  // The time is read once, so retries differ by seq_ alone. Claim draws from the same atomic
  // counter, so concurrent calls on this object get different numbers.
  const int64_t ms = clock::Now().UnixMilli();
  for (int i = 0; i < kNameAttempts; ++i) {
    std::string path = paths::Join({dir, fmt::format("{}-{}{}", ms, ++seq_, ext)});
    // O_EXCL makes the creation itself the test for a free name: two writers cannot both win it,
    // and an existing file is never overwritten.
    sys::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      // Only a taken name is worth another try; other errors, such as a missing folder, are
      // returned at once.
      if (errno == EEXIST) continue;
      return errs::Errorf("create attachment: {}", sys::Errno("open " + path, errno));
    }
    errs::Error err = sys::WriteAll(fd.get(), data);
    // release() takes the descriptor out of fd, so this close is the only one. Its result is
    // checked because some filesystems report a failed write only at close.
    if (!err && close(fd.release()) != 0) err = sys::Errno("close " + path, errno);
    if (err) {
      unlink(path.c_str());
      return errs::Errorf("write attachment: {}", err);
    }
    return path;
  }
  return errs::Errorf("create attachment in {}: no free name", dir);
}

errs::Result<std::string> Attachments::Put(const ctx::Context& ctx, const std::string& id,
                                                    const std::string& name, bool paste, std::string_view data) {
  if (errs::Error err = SizeCheck(data)) return err;
  // Row lays ends still held in memory over the stored row, so a session whose end the store has
  // not taken yet is refused here as well.
  auto row = s_.Row(ctx, id);
  if (!row.ok()) return row.error();
  if (row->EndedAt) return errs::Errorf("{}: session {}", ErrEnded, id);
  // Only a paste has to reach the session's input; a plain store goes through while the session is
  // starting.
  if (paste && row->Status == "starting") return errs::Errorf("{}: session {}", ErrNotStarted, id);
  const std::string ext = AttachmentExtOf(name);
  if (s_.c.Paths.Attachments.empty()) return errs::New("no attachment directory configured");
  // The id becomes a folder name below, so its form is checked before it is joined to the root.
  if (!ids::Valid(id)) return errs::Errorf("{}: session id {}", ErrInvalid, strfmt::Quote(id));
  const std::string dir = paths::Join({s_.c.Paths.Attachments, id});
  for (const std::string& d : {s_.c.Paths.Attachments, dir}) {
    if (errs::Error err = unixsock::EnsurePrivateDir(d)) return errs::Errorf("attachment directory: {}", err);
  }
  auto path = Write(dir, ext, data);
  if (!path.ok()) return path.error();
  s_.log.Info("attachment stored", {{"session", id}, {"size", static_cast<int64_t>(data.size())}, {"ext", ext}, {"paste", paste}});
  if (paste) {
    // The path is escaped so that a shell reads it as one word, and the blank separates it from
    // whatever is typed next.
    std::string typed = Bracketed(ShellEscape(*path) + " ");
    errs::Error err = input_.SendInput(ctx, id, typed);
    Wipe(typed);
    // The caller gets the error and no path, so the file would stay behind with nothing naming it.
    // ENOENT is not logged, since the file is then already gone.
    if (err) {
      if (unlink(path->c_str()) != 0 && errno != ENOENT) {
        s_.log.Warn("remove attachment", {{"session", id}, {"err", sys::Errno("remove " + *path, errno)}});
      }
      return err;
    }
  }
  return *path;
}

// Gives each upload a folder of its own under a fresh id, with a single file in it; StagedFile
// relies on that to find the file from the id alone. Of name, only the extension survives.
errs::Result<Attachments::Staged> Attachments::Stage(const ctx::Context& ctx, const std::string& name,
                                                             std::string_view data) {
  // Nothing below takes ctx, so a cancelled request is noticed here or not at all.
  if (errs::Error err = ctx.Err()) return err;
  if (errs::Error err = SizeCheck(data)) return err;
  if (s_.c.Paths.Attachments.empty()) return errs::New("no attachment directory configured");
  const std::string root = paths::Join({s_.c.Paths.Attachments, "staged"});
  for (const std::string& d : {s_.c.Paths.Attachments, root}) {
    if (errs::Error err = unixsock::EnsurePrivateDir(d)) return errs::Errorf("attachment directory: {}", err);
  }
  Staged staged{.ID = ids::New(), .Path = ""};
  const std::string dir = paths::Join({root, staged.ID});
  if (errs::Error err = unixsock::EnsurePrivateDir(dir)) return errs::Errorf("attachment directory: {}", err);
  const std::string ext = AttachmentExtOf(name);
  auto path = Write(dir, ext, data);
  if (!path.ok()) {
    // Write has already unlinked a partial file, so the folder is empty and rmdir can take it.
    rmdir(dir.c_str());
    return path.error();
  }
  s_.log.Info("attachment staged", {{"size", static_cast<int64_t>(data.size())}, {"ext", ext}});
  staged.Path = std::move(*path);
  return staged;
}

// Finds the file of a staged id without moving it. A missing folder, a folder without exactly one
// entry and a file that vanishes after the listing all give ErrAttachmentExpired; something of the
// wrong kind gives ErrInvalid.
errs::Result<std::string> Attachments::StagedFile(const std::string& staged_id) {
  if (!ids::Valid(staged_id)) return errs::Errorf("{}: staged attachment id", ErrInvalid);
  const std::string dir = paths::Join({s_.c.Paths.Attachments, "staged", staged_id});
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return ErrAttachmentExpired;
    return errs::Errorf("staged attachment: {}", sys::Errno("stat " + dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("{}: staged attachment is not a directory", ErrInvalid);
  std::vector<std::string> names;
  {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return errs::Errorf("staged attachment: {}", sys::Errno("open " + dir, errno));
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    closedir(d);
  }
  if (names.size() != 1) return ErrAttachmentExpired;
  const std::string file = paths::Join({dir, names[0]});
  if (lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return ErrAttachmentExpired;
    return errs::Errorf("staged attachment: {}", sys::Errno("stat " + file, errno));
  }
  // lstat reports a link as a link, so one is refused here. Otherwise Claim would move it into the
  // session's folder and the prompt would name whatever it points to.
  if (!S_ISREG(st.st_mode)) return errs::Errorf("{}: staged attachment is not a regular file", ErrInvalid);
  return file;
}

// Moves nothing, so Claim can run it over the whole list before its first rename. The result has
// one path per entry in the order of list, and Claim indexes both with the same number.
errs::Result<std::vector<std::string>> Attachments::Resolve(const std::vector<PromptAttachment>& list) {
  if (list.size() > kMaxPromptAttachments) {
    return errs::Errorf("{}: {} attachments exceed {}", ErrInvalid, list.size(), kMaxPromptAttachments);
  }
  std::vector<std::string> out;
  std::set<std::string> staged;
  for (size_t i = 0; i < list.size(); ++i) {
    const PromptAttachment& a = list[i];
    // The two sides are equal when both fields are empty or both are set; they differ only when
    // exactly one is set.
    if (a.StagedID.empty() == a.Path.empty()) {
      return errs::Errorf("{}: attachment {} needs exactly one of a staged id or a path", ErrInvalid, i);
    }
    if (!a.StagedID.empty()) {
      // Claim could not rename the same file twice, so a repeat is refused up front.
      if (!staged.insert(a.StagedID).second) return errs::Errorf("{}: attachment {} repeats a staged file", ErrInvalid, i);
      auto file = StagedFile(a.StagedID);
      if (!file.ok()) return file.error();
      out.push_back(std::move(*file));
      continue;
    }
    // Path is not empty here, as the check above passed with an empty StagedID, so Path[0] is a
    // real character. NUL needs its own test: it is valid UTF-8, but c_str() would end there and
    // stat would look at a shorter path.
    if (a.Path[0] != '/' || !strfmt::ValidUTF8(a.Path) || a.Path.find('\0') != std::string::npos) {
      return errs::Errorf("{}: attachment {} path is not an absolute text path", ErrInvalid, i);
    }
    struct stat st;
    if (stat(a.Path.c_str(), &st) != 0) return errs::Errorf("{}: attachment {} path is not readable", ErrInvalid, i);
    out.push_back(a.Path);
  }
  return out;
}

// Resolves everything first, then renames each staged file and passes plain paths through
// untouched. A caller whose later steps fail can hand *moved to Unclaim. After an error *paths may
// already hold some entries, so use it only on success.
errs::Error Attachments::Claim(const std::string& id, const std::vector<PromptAttachment>& list,
                                         std::vector<std::string>* paths, Moved* moved) {
  auto resolved = Resolve(list);
  if (!resolved.ok()) return resolved.error();
  // Errors after Resolve return through here, so files already moved go back to their staged
  // folders. Anything *moved held on entry would be undone too, so it must start empty.
  auto fail = [&](errs::Error err) {
    Unclaim(*moved);
    moved->clear();
    return err;
  };
  std::string dir;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string path = (*resolved)[i];
    if (!list[i].StagedID.empty()) {
      // The folder is made at the first staged entry and reused for later ones; a list of plain
      // paths creates none.
      if (dir.empty()) {
        if (!ids::Valid(id)) return fail(errs::Errorf("{}: session id {}", ErrInvalid, strfmt::Quote(id)));
        dir = paths::Join({s_.c.Paths.Attachments, id});
        for (const std::string& d : {s_.c.Paths.Attachments, dir}) {
          if (errs::Error err = unixsock::EnsurePrivateDir(d)) return fail(errs::Errorf("attachment directory: {}", err));
        }
      }
      const std::string ext = ExtOf(path);
      const int64_t ms = clock::Now().UnixMilli();
      std::string target;
      for (int n = 0; n < kNameAttempts && target.empty(); ++n) {
        std::string candidate = paths::Join({dir, fmt::format("{}-{}{}", ms, ++seq_, ext)});
        // rename replaces an existing target without an error, so a free name is looked for first.
        if (!Exists(candidate)) target = std::move(candidate);
      }
      if (target.empty()) return fail(errs::Errorf("claim attachment in {}: no free name", dir));
      if (rename(path.c_str(), target.c_str()) != 0) {
        // The file can go between Resolve and here, through expiry or another claim of the same
        // id; that reads as expired, just as in StagedFile.
        if (errno == ENOENT) return fail(ErrAttachmentExpired);
        return fail(errs::Errorf("claim attachment: {}", sys::Errno("rename " + path, errno)));
      }
      // Recorded directly after the rename, so that a failure on a later entry can undo this one.
      moved->emplace_back(path, target);
      std::string staged_dir = path.substr(0, path.rfind('/'));
      // The folder held only this file and is now empty. A failure is just logged because the file
      // is already claimed; Expire takes the leftover folder once it is old enough.
      if (rmdir(staged_dir.c_str()) != 0) {
        s_.log.Warn("remove staged attachment", {{"err", sys::Errno("remove " + staged_dir, errno)}});
      }
      path = target;
    }
    paths->push_back(std::move(path));
  }
  return {};
}

// Each file goes back on its own: one failure does not stop the rest. A restored file has its old
// path again, so its staged id can be used once more.
void Attachments::Unclaim(const Moved& moved) {
  if (moved.empty()) return;
  const std::string root = paths::Join({s_.c.Paths.Attachments, "staged"});
  if (errs::Error err = unixsock::EnsurePrivateDir(root)) {
    s_.log.Warn("restore staged attachment", {{"err", err}});
    return;
  }
  for (const auto& [staged, now] : moved) {
    // Claim removed this folder after the move, so it has to exist again before the rename.
    errs::Error err = unixsock::EnsurePrivateDir(staged.substr(0, staged.rfind('/')));
    if (!err && rename(now.c_str(), staged.c_str()) != 0) err = sys::Errno("rename " + now, errno);
    if (err) s_.log.Warn("restore staged attachment", {{"err", err}});
  }
}

// remove_all is recursive, so the id is checked first: an empty one could make the joined path the
// attachments root itself. A missing folder is no error, so a session without attachments passes
// quietly.
void Attachments::Remove(const std::string& id) {
  if (!ids::Valid(id) || s_.c.Paths.Attachments.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(paths::Join({s_.c.Paths.Attachments, id}), ec);
  if (ec) s_.log.Warn("remove attachments", {{"session", id}, {"err", ec.message()}});
}

namespace {

// The entries of dir but "." and "..": name, and whether it is a folder
// (links not followed). False when dir cannot be listed.
bool ListDir(const std::string& dir, std::vector<std::pair<std::string, bool>>* out, errs::Error* err) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    *err = sys::Errno("open " + dir, errno);
    return false;
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    // An entry that vanishes after readdir returned it is still listed, as not a folder.
    bool is_dir = lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out->emplace_back(std::move(n), is_dir);
  }
  closedir(d);
  return true;
}

clock::Time ModTime(const struct stat& st) { return clock::Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

bool IsDir(const std::string& path, errs::Error* err = nullptr) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (err != nullptr && errno != ENOENT) *err = sys::Errno("stat " + path, errno);
    return false;
  }
  return S_ISDIR(st.st_mode);
}

}  // namespace

// Post puts the first run and the timer on the loop, so the caller does not wait for the disk. The
// lambdas keep copies of max_age, so whatever it refers to must live as long as the timer.
void Attachments::RunExpiry(std::function<clock::Duration()> max_age) {
  s_.loop->Post([this, max_age] {
    Expire(clock::Now(), max_age());
    s_.loop->Every(kAttachmentExpiryInterval, [this, max_age] { Expire(clock::Now(), max_age()); });
  });
}

// Makes two separate passes. The first removes whole staged folders; the second removes single
// files and leaves the session's folder in place. Neither asks whether a session still runs.
void Attachments::Expire(clock::Time now, clock::Duration max_age) {
  const std::string& root = s_.c.Paths.Attachments;
  // Staged folders, always.
  if (const std::string staged = paths::Join({root, "staged"}); !root.empty() && IsDir(staged)) {
    std::vector<std::pair<std::string, bool>> entries;
    errs::Error err;
    if (!ListDir(staged, &entries, &err)) {
      s_.log.Warn("read staged attachments", {{"err", err}});
    } else {
      const clock::Time cutoff = now.Add(-kStagedExpiry);
      int64_t removed = 0;
      for (const auto& [name, is_dir] : entries) {
        if (!is_dir || !ids::Valid(name)) continue;
        const std::string dir = paths::Join({staged, name});
        struct stat st;
        if (lstat(dir.c_str(), &st) != 0) continue;
        clock::Time newest = ModTime(st);
        std::vector<std::pair<std::string, bool>> files;
        errs::Error list_err;
        if (!ListDir(dir, &files, &list_err)) {
          s_.log.Warn("read staged attachment", {{"err", list_err}});
        } else {
          // The folder's own time counts only when no file's time can be read. The first file's
          // time replaces it even if older, and later files can only raise it: a folder 10 minutes
          // old with files of 70 and 65 minutes counts as 65.
          bool first = true;
          for (const auto& f : files) {
            if (lstat(paths::Join({dir, f.first}).c_str(), &st) != 0) continue;
            if (first || ModTime(st) > newest) newest = ModTime(st);
            first = false;
          }
        }
        // A folder exactly kStagedExpiry old is still kept.
        if (newest >= cutoff) continue;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (ec) {
          s_.log.Warn("remove expired staged attachment", {{"err", ec.message()}});
        } else {
          ++removed;
        }
      }
      if (removed > 0) s_.log.Info("expired staged attachments removed", {{"count", removed}});
    }
  }

  // Without a positive max_age only this second pass is skipped; the staged one has already run.
  if (max_age <= clock::Duration::zero() || root.empty() || !IsDir(root)) return;
  std::vector<std::pair<std::string, bool>> sessions;
  errs::Error err;
  if (!ListDir(root, &sessions, &err)) {
    s_.log.Warn("read attachment directory", {{"err", err}});
    return;
  }
  const clock::Time cutoff = now.Add(-max_age);
  for (const auto& [id, is_dir] : sessions) {
    // "staged" is not a valid id, so this pass leaves it alone.
    if (!is_dir || !ids::Valid(id)) continue;
    const std::string dir = paths::Join({root, id});
    std::vector<std::pair<std::string, bool>> files;
    errs::Error list_err;
    if (!ListDir(dir, &files, &list_err)) {
      s_.log.Warn("read attachments", {{"session", id}, {"err", list_err}});
      continue;
    }
    int64_t removed = 0;
    for (const auto& [name, sub_dir] : files) {
      if (sub_dir) continue;
      const std::string file = paths::Join({dir, name});
      struct stat st;
      // lstat judges a link by its own time, and unlink below removes the link, not its target.
      if (lstat(file.c_str(), &st) != 0 || ModTime(st) >= cutoff) continue;
      if (unlink(file.c_str()) != 0) {
        s_.log.Warn("remove expired attachment", {{"session", id}, {"err", sys::Errno("remove " + file, errno)}});
      } else {
        ++removed;
      }
    }
    if (removed > 0) s_.log.Info("expired attachments removed", {{"session", id}, {"count", removed}});
  }
}

// Decides by name alone, not by age or by the store, so keep must list every session whose files
// are still wanted.
void Attachments::Sweep(const std::set<std::string>& keep) {
  const std::string& root = s_.c.Paths.Attachments;
  if (root.empty()) return;
  struct stat st;
  // A missing root only means nothing has been stored yet, so it is not logged. A root that is a
  // link fails the S_ISDIR test below and is not swept.
  if (lstat(root.c_str(), &st) != 0) {
    if (errno != ENOENT) s_.log.Warn("read attachment directory", {{"err", sys::Errno("stat " + root, errno)}});
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    s_.log.Warn("attachment directory is not a directory; not sweeping", {{"path", root}});
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;
  errs::Error err;
  if (!ListDir(root, &entries, &err)) {
    s_.log.Warn("read attachment directory", {{"err", err}});
    return;
  }
  for (const auto& [name, is_dir] : entries) {
    if (!ids::Valid(name) || keep.count(name) > 0) continue;
    const std::string path = paths::Join({root, name});
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (unlink(path.c_str()) != 0) {
        s_.log.Warn("remove attachments", {{"session", name}, {"err", sys::Errno("remove " + path, errno)}});
      }
      continue;
    }
    Remove(name);
  }
}

}  // namespace corvane::session::supervisor
