// The environment of a workspace's sessions and scripts.
#include "core/internal/workspace/script_env.h"
#include "core/internal/workspace/state.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/internal/shellenv/capture.h"
#include "core/internal/sys/error.h"
#include "core/internal/workspace/manager.h"

extern char** environ;

namespace corvane::workspace {

namespace {

// The running program's file with its links resolved.
errs::Result<std::string> OwnExecutable() {
  char buf[PATH_MAX];
  if (realpath("/proc/self/exe", buf) == nullptr) return sys::Errno("realpath /proc/self/exe", errno);
  return std::string(buf);
}

shellenv::Env ProcessEnv() {
  shellenv::Env env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace

bool OnPath(const std::string& name, const std::string& path_value) {
  size_t start = 0;
  // The bound includes size() so that an empty last element is visited and skipped. For "/bin:"
  // the passes start at 0 and 5, and the next start, 6, ends the loop.
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    if (end > start) {
      std::string file = path_value.substr(start, end - start) + "/" + name;
      struct stat st;
      // stat follows links, and S_ISREG is needed because folders usually carry execute bits too.
      // Any one of the owner, group and other bits is enough.
      if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return true;
    }
    start = end + 1;
  }
  return false;
}

shellenv::Env WithOrvikOnPath(const shellenv::Env& env, const log::Logger& log) {
  // A missing PATH and an empty one are treated alike from here on.
  std::string path = shellenv::Lookup(env, "PATH").value_or("");
  if (OnPath("orvik", path)) return env;
  auto exe = OwnExecutable();
  if (!exe.ok()) {
    log.Warn("locate own executable", {{"err", exe.error()}});
    return env;
  }
  // "/usr/bin/orvik" gives "/usr/bin"; a program directly under the root gives an empty string,
  // which becomes "/".
  std::string dir = exe->substr(0, exe->rfind('/'));
  if (dir.empty()) dir = "/";
  shellenv::Env out = env;
  // No ":" is added to an empty PATH, since shells take an empty element as the current folder.
  shellenv::SetEnv(&out, "PATH", path.empty() ? dir : dir + ":" + path);
  return out;
}

errs::Result<shellenv::Env> State::Env(const ctx::Context& ctx, const store::Workspace& row,
                                       const std::string& session_id) const {
  auto project = c.Store->Projects().Project(ctx, row.ProjectID);
  if (!project.ok()) return errs::Errorf("load project of {}: {}", row.Name, project.error());
  // Without a configured Env function the daemon's own environment is the base.
  shellenv::Env base = c.Env ? c.Env() : ProcessEnv();
  shellenv::Env env = shellenv::Build(base, {},
                                      {.session = session_id,
                                       .workspace = row.ID,
                                       .project = row.ProjectID,
                                       .socket = c.Socket,
                                       .terminfo = c.Terminfo,
                                       .channel = c.Channel,
                                       .workspace_path = row.Path,
                                       .project_path = project->Path,
                                       .branch = row.Branch});
  // Added only when SHELL is not set at all, so a value from the base environment is kept.
  if (!shellenv::Lookup(env, "SHELL")) env.push_back("SHELL=" + shellenv::LoginShell(ctx));
  // Runs last because it must judge the PATH that Build produced.
  return WithOrvikOnPath(env, c.Log);
}

}  // namespace corvane::workspace

namespace corvane::workspace {

errs::Result<shellenv::Env> Manager::Env(const ctx::Context& ctx, const store::Workspace& row,
                                         const std::string& session_id) const {
  return s_->Env(ctx, row, session_id);
}

}  // namespace corvane::workspace
