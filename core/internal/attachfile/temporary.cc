/*
 * Decides from the text of a path whether it lies in a temporary folder: TemporaryFolders gathers
 * the folders and TemporaryIn compares the cleaned path with each.
 */
#include "core/internal/attachfile/temporary.h"

#include <cstdlib>

#include "core/internal/paths/join.h"

namespace corvane::attachfile {

namespace {

void AddFromEnv(std::vector<std::string>& out, const char* name) {
  const char* value = std::getenv(name);
  // Copied at once, since getenv's pointer may not survive a later change of the environment.
  if (value != nullptr && *value != '\0') out.emplace_back(value);
}

}  // namespace

bool Temporary(std::string_view path) { return TemporaryIn(path, TemporaryFolders()); }

std::vector<std::string> TemporaryFolders() {
  std::vector<std::string> folders;
  AddFromEnv(folders, "TMPDIR");
  folders.emplace_back("/tmp");
  folders.emplace_back("/var/tmp");
  folders.emplace_back("/dev/shm");
  AddFromEnv(folders, "XDG_RUNTIME_DIR");
  return folders;
}

bool TemporaryIn(std::string_view path, const std::vector<std::string>& folders) {
  // Cleaned before the prefix test, or "/tmp/../x" would pass as a file in /tmp.
  const std::string cleaned = paths::Clean(path);
  for (const std::string& folder : folders) {
    const std::string dir = paths::Clean(folder);
    if (dir.front() != '/' || dir == "/") continue;
    // Cleaning dropped any trailing separator, so the folder itself never
    // has the separator after it.
    if (cleaned.size() > dir.size() + 1 && cleaned.compare(0, dir.size(), dir) == 0 &&
        cleaned[dir.size()] == '/') {
      // "/tmpx/y" does not get here: it begins with "/tmp" but has x where the separator must be.
      return true;
    }
  }
  return false;
}

}  // namespace corvane::attachfile
