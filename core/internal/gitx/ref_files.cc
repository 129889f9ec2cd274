#include "core/internal/gitx/ref_files.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "core/internal/gitx/text_internal.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"

namespace corvane::gitx {
namespace {

// Appends the file's size and a hash of its content, or "-" when it does
// not exist; false when it cannot be read.
bool Add(const std::string& path, std::string& digest, std::string* content = nullptr) {
  errs::Result<std::string> data = sys::ReadFile(path);
  if (!data.ok()) {
    if (!errs::Is(data.error(), sys::ErrNotExist)) return false;
    digest += "-\n";
    return true;
  }
  digest += std::to_string(data->size()) + " " + std::to_string(std::hash<std::string>{}(*data)) + "\n";
  if (content) *content = std::move(*data);
  return true;
}

// Whether a configuration file pulls in others ([include] or
// [includeIf ...], section names in any case).
bool Includes(std::string_view text) {
  return strfmt::Lower(text).find("[include") != std::string::npos;
}

}  // namespace

std::string CommonGitDir(const std::string& git_dir) {
  errs::Result<std::string> named = sys::ReadFile(git_dir + "/commondir", 4096);
  if (!named.ok()) return git_dir;
  std::string dir(strfmt::TrimSpace(*named));
  if (dir.empty()) return git_dir;
  return dir[0] == '/' ? dir : git_dir + "/" + dir;
}

std::optional<std::string> RefFilesDigest(const std::string& git_dir, const std::vector<std::string>& refs) {
  const std::string common = CommonGitDir(git_dir);
  std::string digest = common + "\n";
  std::string config, worktree_config;
  if (!Add(common + "/config", digest, &config) || Includes(config)) return std::nullopt;
  if (!Add(git_dir + "/config.worktree", digest, &worktree_config) || Includes(worktree_config)) {
    return std::nullopt;
  }
  if (!Add(common + "/packed-refs", digest)) return std::nullopt;
  for (const std::string& ref : refs) {
    std::string loose;
    digest += ref + " ";
    if (!Add(common + "/" + ref, digest, &loose) || loose.starts_with("ref:")) return std::nullopt;
  }
  return digest;
}

}  // namespace corvane::gitx
