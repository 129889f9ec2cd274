/*
 * Builds strings that change when the git state behind them changes, so that two of them can be
 * compared without running git. DotGitDir finds a folder's git directory, ConfigDigest covers
 * configuration files and environment, and CheckoutDigest adds HEAD, the ref it names and the
 * index. Nothing is cached: each call reads the disk again. An empty optional means the state
 * could not be captured, so it says nothing about whether anything changed.
 */
#include "core/internal/gitx/config_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string_view>

#include "core/internal/gitx/ref_files.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"

namespace corvane::gitx {
namespace {

constexpr char kSystemConfig[] = "/etc/gitconfig";

// Appends the file's size and a hash of its content, or "-" when it does
// not exist; false when it cannot be read or includes other files.
bool AddConfig(const std::string& path, std::string& digest) {
  digest += path + " ";
  errs::Result<std::string> data = sys::ReadFile(path);
  if (!data.ok()) {
    // A missing file is recorded too, so creating it later changes the digest.
    if (!errs::Is(data.error(), sys::ErrNotExist)) return false;
    digest += "-\n";
    return true;
  }
  // Included files are not followed, so their changes would go unnoticed; a match in a mere
  // comment only costs a digest.
  if (strfmt::Lower(*data).find("[include") != std::string::npos) return false;  // [include] or [includeIf ...]
  digest += std::to_string(data->size()) + " " + std::to_string(std::hash<std::string>{}(*data)) + "\n";
  return true;
}

// Whether the folder is missing or empty.
bool NoEntries(const std::string& path) {
  DIR* d = opendir(path.c_str());
  // Other failures, such as a denied permission, count as having entries, which makes ConfigDigest
  // give up.
  if (d == nullptr) return errno == ENOENT || errno == ENOTDIR;
  bool empty = true;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

// The value of name in env (the last entry wins); nullopt when unset.
std::optional<std::string> Lookup(const std::vector<std::string>& env, std::string_view name) {
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    // The "=" must follow directly, so "HOMEX=1" is no match for HOME.
    if (it->size() > name.size() && it->compare(0, name.size(), name) == 0 && (*it)[name.size()] == '=') {
      return it->substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The fraction is not padded: 5 s and 7 ns give "5.7". That is enough to compare, but it is not a
// decimal number.
std::string Nanos(const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); }

}  // namespace

std::string DotGitDir(const std::string& dir) {
  const std::string dot = dir + "/.git";
  struct stat st;
  if (stat(dot.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return dot;
  if (!S_ISREG(st.st_mode)) return "";
  errs::Result<std::string> text = sys::ReadFile(dot, 4096);
  if (!text.ok()) return "";
  std::string_view line = strfmt::TrimSpace(*text);
  if (!line.starts_with("gitdir: ")) return "";
  // A relative path counts from dir: "gitdir: ../r/.git" in /w gives "/w/../r/.git".
  std::string named(strfmt::TrimSpace(line.substr(8)));
  if (named.empty()) return "";
  return named[0] == '/' ? named : dir + "/" + named;
}

std::optional<std::string> ConfigDigest(const std::string& git_dir, const std::vector<std::string>& env) {
  if (git_dir.empty()) return std::nullopt;
  const std::string common = CommonGitDir(git_dir);
  std::string digest = common + "\n";
  // Every variable git reads its configuration's place or values from.
  for (const std::string& e : env) {
    if (e.starts_with("GIT_") || e.starts_with("HOME=") || e.starts_with("XDG_CONFIG_HOME=")) digest += e + "\n";
  }
  std::vector<std::string> files = {common + "/config", git_dir + "/config.worktree", kSystemConfig};
  // This file is added to the usual system file, whereas GIT_CONFIG_GLOBAL below replaces the home
  // files. An extra file can only change the digest needlessly.
  if (auto system = Lookup(env, "GIT_CONFIG_SYSTEM")) files.push_back(*system);
  if (auto global = Lookup(env, "GIT_CONFIG_GLOBAL")) {
    files.push_back(*global);
  } else {
    const std::string home = Lookup(env, "HOME").value_or("");
    const std::string xdg = Lookup(env, "XDG_CONFIG_HOME").value_or("");
    if (!xdg.empty()) files.push_back(xdg + "/git/config");
    if (!home.empty()) {
      files.push_back(home + "/.config/git/config");
      files.push_back(home + "/.gitconfig");
    }
  }
  for (const std::string& f : files) {
    if (!AddConfig(f, digest)) return std::nullopt;
  }
  // Git can also read remotes from these two folders. Their content is not digested, so a single
  // entry rules a digest out.
  if (!NoEntries(common + "/remotes") || !NoEntries(common + "/branches")) return std::nullopt;
  return digest;
}

std::optional<std::string> CheckoutDigest(const std::string& git_dir, const std::vector<std::string>& env) {
  std::optional<std::string> digest = ConfigDigest(git_dir, env);
  if (!digest) return std::nullopt;
  errs::Result<std::string> head = sys::ReadFile(git_dir + "/HEAD", 4096);
  if (!head.ok()) return std::nullopt;
  std::string_view line = strfmt::TrimSpace(*head);
  *digest += "HEAD " + std::string(line) + "\n";
  // A commit moves the branch while HEAD keeps its text, so the ref is digested as well. A
  // detached HEAD already holds the commit.
  if (line.starts_with("ref:")) {
    std::optional<std::string> ref = RefFilesDigest(git_dir, {std::string(strfmt::TrimSpace(line.substr(4)))});
    if (!ref) return std::nullopt;
    *digest += *ref;
  }
  struct stat st;
  // The index is judged by its file data, not its content; git replaces the file when writing it,
  // which changes these values.
  if (stat((git_dir + "/index").c_str(), &st) == 0) {
    *digest += "index " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
               std::to_string(st.st_size) + " " + Nanos(st.st_mtim) + " " + Nanos(st.st_ctim) + "\n";
  } else if (errno == ENOENT) {
    *digest += "index -\n";
  } else {
    return std::nullopt;
  }
  return digest;
}

}  // namespace corvane::gitx
