#include "app/Corvane/Connection/log_target.h"

#include <sys/stat.h>

namespace corvane::connection {

bool PathExistsOnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string LogTargetFor(const std::string& log_path, const std::string& channel, const std::string& home,
                         const PathExists& exists) {
  std::string candidate = log_path;
  if (candidate.empty()) {
    candidate = home + "/" + (channel == "stable" ? ".orvik" : ".orvik-dev") + "/run/orvikd.log";
  }
  if (exists(candidate)) return candidate;
  // The folder that should hold it: the path up to its last separator
  // (trailing ones ignored), "/" for a file at the root.
  std::string folder = candidate;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  size_t slash = folder.rfind('/');
  if (slash != std::string::npos) {
    folder = slash == 0 ? "/" : folder.substr(0, slash);
    if (exists(folder)) return folder;
  }
  return home;
}

}  // namespace corvane::connection
