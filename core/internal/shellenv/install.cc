/*
 * Writes two kinds of file tree: the scripts carried in the program, after which everything else
 * in the folder is removed, and a copy of a source tree, which leaves other files in the target
 * alone. Both make folders with MkdirAll and write files with sys::WriteFileAtomic. Paths relative
 * to the root tie the steps together: InstallScripts collects those it wrote and Prune removes
 * what Walk finds outside that set. Folders must come before their contents when writing and after
 * them when removing, so the order of the lists matters.
 */
#include "core/internal/shellenv/install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "core/internal/shellenv/scripts.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"

namespace corvane::shellenv {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;

// "." stands for the root and gives dir itself, so the root entry can go through the same code as
// the others.
std::string Join(const std::string& dir, std::string_view rel) {
  if (rel == ".") return dir;
  std::string path = dir;
  if (!path.ends_with('/')) path += '/';
  path.append(rel);
  return path;
}

// Creates path and its missing parents; existing folders are left as they
// are.
errs::Error MkdirAll(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  struct stat st {};
  // stat follows links, so a link to a folder is accepted as a folder. If stat fails for whatever
  // reason, the mkdir below finds the error to report.
  if (stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? errs::Error() : sys::Errno("mkdir " + path, ENOTDIR);
  }
  size_t slash = path.rfind('/');
  // Parents are made first: for /a/b/c with only /a present, /a/b is made and then /a/b/c. A slash
  // at position 0 ends the recursion, as the root folder needs no making.
  if (slash != std::string::npos && slash > 0) {
    if (errs::Error err = MkdirAll(path.substr(0, slash))) return err;
  }
  if (mkdir(path.c_str(), kDirMode) < 0) {
    // Saved because the stat in the next line can overwrite errno. EEXIST with a folder in place
    // means that someone else made it after the first stat, which is as good as making it here.
    int e = errno;
    if (e == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sys::Errno("mkdir " + path, e);
  }
  // Whatever the umask, other programs must read what we install.
  chmod(path.c_str(), kDirMode);
  return {};
}

struct WalkEntry {
  std::string rel;  // "." for the root
  std::string path;
  mode_t mode;  // of the entry itself, links not followed
};

// Reads all the names and closes the folder before going down, so only one is open at a time
// however deep the tree is. lstat shows a link as a link, so linked folders are listed but not
// entered and a loop of links cannot trap the walk.
errs::Error WalkDir(const std::string& path, const std::string& rel, std::vector<WalkEntry>* out) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return sys::Errno("open " + path, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared here and saved before closedir can change it.
  errno = 0;
  while (dirent* d = readdir(dir)) {
    std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int read_errno = errno;
  closedir(dir);
  if (read_errno != 0) return sys::Errno("readdir " + path, read_errno);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    WalkEntry entry{rel == "." ? name : rel + "/" + name, Join(path, name), 0};
    struct stat st {};
    if (lstat(entry.path.c_str(), &st) < 0) return sys::Errno("lstat " + entry.path, errno);
    entry.mode = st.st_mode;
    // Added before the descent, so a folder precedes its contents and stays in the list even if
    // reading it fails.
    out->push_back(entry);
    if (S_ISDIR(st.st_mode)) {
      if (errs::Error err = WalkDir(entry.path, entry.rel, out)) return err;
    }
  }
  return {};
}

// Every entry under root, root first, each folder's entries in name order
// right after it. The walk ends at the first error.
errs::Error Walk(const std::string& root, std::vector<WalkEntry>* out) {
  struct stat st {};
  if (lstat(root.c_str(), &st) < 0) return sys::Errno("lstat " + root, errno);
  out->push_back({".", root, st.st_mode});
  if (!S_ISDIR(st.st_mode)) return {};
  return WalkDir(root, ".", out);
}

// content is a view and owns nothing, so the script's bytes must outlive the entry. It is empty
// for folders.
struct CarriedEntry {
  std::string rel;
  bool is_dir;
  std::string_view content;
};

// The carried tree's folders and files in the order Walk would give.
std::vector<CarriedEntry> CarriedTree() {
  // Only files are carried, so folders are worked out from their paths:
  // fish/vendor_conf.d/corvane.fish adds fish and fish/vendor_conf.d. The set keeps a shared
  // folder from being listed twice.
  std::set<std::string> dirs = {"."};
  for (const CarriedFile& f : CarriedScripts()) {
    std::string_view p = f.path;
    for (size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1)) {
      dirs.emplace(p.substr(0, slash));
    }
  }
  std::vector<CarriedEntry> tree;
  for (const std::string& d : dirs) tree.push_back({d, true, {}});
  for (const CarriedFile& f : CarriedScripts()) tree.push_back({std::string(f.path), false, f.content});
  // Component by component, so that a folder's entries follow it directly.
  auto components = [](std::string_view p) {
    std::vector<std::string_view> parts;
    // No components sort before any others, which puts the root first.
    if (p == ".") return parts;
    for (size_t start = 0;;) {
      size_t slash = p.find('/', start);
      parts.push_back(p.substr(start, slash - start));
      if (slash == std::string_view::npos) return parts;
      start = slash + 1;
    }
  };
  // Plain string order would put a-b between a and a/c, because "-" sorts before "/".
  std::sort(tree.begin(), tree.end(),
            [&](const CarriedEntry& a, const CarriedEntry& b) { return components(a.rel) < components(b.rel); });
  return tree;
}

errs::Error Prune(const std::string& dir, const std::set<std::string>& keep) {
  std::vector<WalkEntry> entries;
  // After a failed walk nothing is removed, even though entries may already hold part of the tree.
  if (errs::Error err = Walk(dir, &entries)) return errs::Wrap(err, "list shell integration");
  std::vector<errs::Error> failures;
  std::string text = "remove old shell integration files: ";
  // Backwards, so that a stale folder is empty by the time it is removed.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // The root is among the entries as ".", so keep must hold "." or dir itself would go too.
    if (keep.count(it->rel) != 0) continue;
    // remove takes files and empty folders alike, and for a link it takes the link, not what it
    // points to.
    if (remove(it->path.c_str()) < 0) {
      errs::Error err = sys::Errno("remove " + it->path, errno);
      if (!failures.empty()) text += "\n";
      text += err.message();
      failures.push_back(err);
    }
  }
  if (failures.empty()) return {};
  return errs::Join(std::move(text), std::move(failures));
}

// The mode of the source is not carried over; the target gets kFileMode.
errs::Error CopyFile(const std::string& source, const std::string& target) {
  auto content = sys::ReadFile(source);
  if (!content.ok()) return content.error();
  return sys::WriteFileAtomic(target, *content, kFileMode);
}

}  // namespace

errs::Error InstallScripts(const std::string& dir) {
  if (!dir.starts_with('/')) {
    return errs::Errorf("shell integration directory {} is not absolute", strfmt::Quote(dir));
  }
  std::set<std::string> installed;
  for (const CarriedEntry& entry : CarriedTree()) {
    std::string path = Join(dir, entry.rel);
    errs::Error err = entry.is_dir ? MkdirAll(path) : sys::WriteFileAtomic(path, entry.content, kFileMode);
    if (err) return errs::Wrap(err, "install shell integration");
    installed.insert(entry.rel);
  }
  // Reached only when every write succeeded, so a failed install leaves the folder's other files
  // in place.
  return Prune(dir, installed);
}

errs::Error InstallTree(const std::string& source, const std::string& target) {
  struct stat st {};
  if (stat(source.c_str(), &st) < 0) return errs::Wrap(sys::Errno("stat " + source, errno), "source");
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("source {} is not a directory", source);

  std::vector<WalkEntry> entries;
  errs::Error walk_err = Walk(source, &entries);
  // Entries before a failure of the walk are still installed, then the
  // failure is reported.
  for (const WalkEntry& entry : entries) {
    std::string to = Join(target, entry.rel);
    if (S_ISDIR(entry.mode)) {
      if (errs::Error err = MkdirAll(to)) return err;
      continue;
    }
    // Links and special files come here. A link to a regular file goes on to be copied as a file;
    // a dangling link, a link to a folder or a socket is passed over without an error.
    if (!S_ISREG(entry.mode)) {
      struct stat followed {};
      if (stat(entry.path.c_str(), &followed) < 0 || !S_ISREG(followed.st_mode)) continue;
    }
    if (errs::Error err = CopyFile(entry.path, to)) return err;
  }
  // A failed folder or copy has already returned above, so its error takes the place of this one.
  return walk_err;
}

}  // namespace corvane::shellenv
