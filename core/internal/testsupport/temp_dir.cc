/*
 * Creates a uniquely named folder for a test and deletes the whole tree again. Both constructors
 * end in Create, where mkdtemp picks a new name under the parent; Reach decides which parent is
 * used and whether the mode is widened afterwards. path_ is the only state and stands for
 * ownership: while it is set, the destructor or a move assignment removes that tree, and an empty
 * path_ means there is nothing to remove.
 */
#include "core/internal/testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/internal/sys/error.h"
#include "core/internal/testsupport/file.h"

namespace corvane::testsupport {

namespace fs = std::filesystem;

namespace {

std::string Parent(Reach reach) {
  if (reach == Reach::kOwner) {
    const char* tmpdir = getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over for /tmp, so the folder's path is absolute either
    // way.
    if (tmpdir != nullptr && tmpdir[0] == '/') {
      std::string parent = tmpdir;
      while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
      return parent;
    }
  }
  return "/tmp";
}

}  // namespace

TempDir::TempDir(Reach reach) {
  Create(Parent(reach));
  // mkdtemp makes it 0700 whatever the umask.
  if (reach == Reach::kEveryone && chmod(path_.c_str(), 0755) != 0) {
    std::fprintf(stderr, "testsupport: %s\n", sys::Errno("chmod " + path_, errno).message().c_str());
    abort();
  }
}

TempDir::TempDir(std::string_view parent) { Create(parent); }

void TempDir::Create(std::string_view parent) {
  std::string tmpl = std::string(parent) + "/corvane-test-XXXXXX";
  // mkdtemp overwrites the six X in place, so tmpl holds the real name once it succeeds.
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "testsupport: %s\n", sys::Errno("cannot create a folder like " + tmpl, errno).message().c_str());
    abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() { Remove(); }

// A moved-from string has no guaranteed content, so it is cleared; otherwise both objects could
// remove the same folder.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempDir::Remove() {
  if (path_.empty()) return;
  std::error_code ec;
  // A test may have taken permissions away from a folder to provoke an
  // error; without them the folder's entries cannot be removed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symbolic links are left out because permissions follows them and would change a folder
    // outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
  path_.clear();
}

std::string TempDir::operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string TempDir::Write(std::string_view rel, std::string_view content) const {
  std::string path = *this / rel;
  WriteFile(path, content);
  return path;
}

std::string TempDir::Mkdir(std::string_view rel) const {
  std::string path = *this / rel;
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) ADD_FAILURE() << "create " << path << ": " << ec.message();
  return path;
}

}  // namespace corvane::testsupport
