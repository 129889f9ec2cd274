// The checks of orvik doctor that look at this machine: programs, the
// terminal description, git, the login shell, the agents and their hook
// files.
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "core/internal/cli/doctor_checks.h"
#include "core/internal/cli/errors.h"
#include "core/internal/config/user.h"
#include "core/internal/hooks/codex_trust.h"
#include "core/internal/hooks/managed.h"
#include "core/internal/hooks/settings_edit.h"
#include "core/internal/paths/join.h"
#include "core/internal/proc/child.h"
#include "core/internal/strfmt/ascii.h"

// Inspects this machine's programs, terminal description, shell, agents and hook files, and
// reports what it finds as checks, not as errors. LookPathIn and Executable decide for most of
// them whether a program can be run. GitVersionCommand and GitCheck are the two ends of a child
// that the caller runs in between. CheckShell takes a finished capture and hands on an
// environment, which CheckAgents needs for its PATH; CheckOnPath uses the PATH of this process
// instead. HookFileCheck judges both agents' hook files by one rule.
extern char** environ;

namespace corvane::cli {
namespace {

bool Executable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // One execute bit of owner, group or others is enough: 0700 passes and 0644 does not. Folders
  // usually carry execute bits too, so the regular-file test is needed to keep them out.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Works on the text alone: "orvik" gives ".", "/orvik" gives "/" and "/usr/bin/orvik" gives
// "/usr/bin".
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of digits at the start of s.
size_t Digits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && Digit(s[n])) ++n;
  return n;
}

// The first match of (\d+)\.(\d+)(?:\.(\d+))?, in s: major,
// minor and patch (empty when absent). Scanned by hand: building the
// std::regex cost more than the rest of the command's own work.
std::optional<std::array<std::string_view, 3>> FirstVersion(std::string_view s) {
  // In "git version 2.39.2" the scan steps over the text to the 2, finds a dot and the minor 39,
  // and then the patch 2. The result consists of views into s, so it must not outlive that string.
  size_t i = 0;
  while (i < s.size()) {
    const size_t major = Digits(s.substr(i));
    if (major == 0) {
      ++i;
      continue;
    }
    // A match starting inside this run would end where this one fails.
    const size_t dot = i + major;
    const size_t minor = dot < s.size() && s[dot] == '.' ? Digits(s.substr(dot + 1)) : 0;
    if (minor == 0) {
      // Goes on behind the digits just read. As major is at least 1 here, the position moves
      // forward and the loop ends.
      i = dot;
      continue;
    }
    std::array<std::string_view, 3> v{s.substr(i, major), s.substr(dot + 1, minor), {}};
    const size_t dot2 = dot + 1 + minor;
    // A second dot without digits behind it, as in "2.39.x", leaves the patch empty.
    if (dot2 < s.size() && s[dot2] == '.') v[2] = s.substr(dot2 + 1, Digits(s.substr(dot2 + 1)));
    return v;
  }
  return std::nullopt;
}

std::string GitFix() { return "install git " + std::to_string(kMinGit[0]) + "." + std::to_string(kMinGit[1]) + " or newer"; }

// The rule shared by both hook files; label is "Claude" or "Codex".
Check HookFileCheck(const std::string& name, const std::string& label, const errs::Result<std::string>& path,
                    hooks::Installation (*installed)(std::string_view), std::string_view channel,
                    std::string* content) {
  // A path or file that cannot be read is a warning, because nothing is known about the hooks
  // then. A file without content goes on as empty text and is judged by installed like the rest.
  if (!path.ok()) return Check{name, "warn", ErrText(path.error()), ""};
  auto file = hooks::ReadSettings(*path);
  if (!file.ok()) return Check{name, "warn", ErrText(file.error()), ""};
  *content = file->content.value_or("");
  std::string fix = channel == "stable"
                        ? "orvik hooks install"
                        : "run `orvik hooks install` from the stable app, or `orvik hooks install --command "
                          "<orvik>` to point hooks at this " +
                              std::string(channel) + " build";
  hooks::Installation inst = installed(*content);
  if (inst.complete) {
    // The empty search path means that only an executable written with a "/" can be found.
    // Complete hooks that point to a missing program are the one failure here, since each hook
    // call would then break.
    if (LookPathIn(inst.executable, "")) return Check{name, "ok", "running " + inst.executable, ""};
    return Check{name, "fail", inst.executable + " does not exist; every " + label + " hook fails", fix};
  }
  // No executable at all means not installed; one found without the full set of hooks means partly
  // installed.
  if (inst.executable.empty()) return Check{name, "warn", "not installed; " + label + " sessions show no status", fix};
  return Check{name, "warn", "partly installed in " + *path, fix};
}

}  // namespace

std::optional<std::string> LookPathIn(const std::string& command, std::string_view search_path) {
  if (command.find('/') != std::string::npos) {
    if (Executable(command)) return command;
    return std::nullopt;
  }
  while (!search_path.empty()) {
    size_t colon = search_path.find(':');
    // Without a colon, substr takes the whole rest, so the last folder needs no case of its own.
    // "/a::/b" tries /a, passes over the empty entry and tries /b.
    std::string_view dir = search_path.substr(0, colon);
    search_path = colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + command;
    if (Executable(candidate)) return candidate;
  }
  return std::nullopt;
}

Check CheckOnPath(const std::string& exe) {
  const char* path = getenv("PATH");
  // An unset PATH is treated as an empty one, which finds nothing.
  auto found = LookPathIn("orvik", path ? path : "");
  if (!found) {
    return Check{"orvik", "warn", "not on PATH",
                 "add " + Folder(exe) + " to PATH, or link " + exe + " into a directory on it"};
  }
  std::string resolved = *found;
  // Links are resolved first, so that a link on PATH leading to exe counts as the same program. If
  // that fails, the path as found is compared.
  if (char* real = ::realpath(found->c_str(), nullptr)) {
    resolved = real;
    ::free(real);
  }
  if (resolved == exe) return Check{"orvik", "ok", *found, ""};
  return Check{"orvik", "warn", "orvik on PATH is " + *found + ", not " + exe,
               "put " + Folder(exe) + " first on PATH, or remove the other orvik"};
}

Check CheckSessionBin(const std::string& exe) {
  std::string p = paths::Join({Folder(exe), "orvik-session"});
  if (Executable(p)) return Check{"orvik-session", "ok", p, ""};
  return Check{"orvik-session", "fail", "no executable " + p, "reinstall Corvane; orvik-session must sit next to orvik"};
}

Check CheckTerminfo(const paths::Paths& p, const std::string& source) {
  // A terminfo tree files an entry under its first letter or under that letter's hexadecimal code,
  // and 78 is the code of x; either place will do.
  for (const char* sub : {"78", "x"}) {
    struct stat st;
    // lstat does not follow links, so an entry that is a link counts by its own presence.
    if (::lstat(paths::Join({p.Terminfo, sub, "xterm-ghostty"}).c_str(), &st) == 0) {
      return Check{"terminfo", "ok", "xterm-ghostty in " + p.Terminfo, ""};
    }
  }
  // Debian has no xterm-ghostty entry: unless one is shipped beside the
  // programs, xterm-256color is what sessions use, and nothing can change
  // that.
  if (source.empty()) return Check{"terminfo", "ok", "no xterm-ghostty to install; sessions use xterm-256color", ""};
  return Check{"terminfo", "warn", "xterm-ghostty not installed; sessions use xterm-256color",
               "start orvikd from the app, which installs it"};
}

Check GitVersionCheck(std::string_view output) {
  std::string trimmed(strfmt::TrimSpace(output));
  std::optional<std::array<std::string_view, 3>> found = FirstVersion(output);
  if (!found) return Check{"git", "fail", "cannot read the version from " + trimmed, ""};
  // Parts start at zero and an absent patch stays so: "2.30" is compared as 2.30.0 and passes.
  std::array<long long, 3> v{};
  for (int i = 0; i < 3; ++i) {
    const std::string_view digits = (*found)[static_cast<size_t>(i)];
    if (digits.empty()) continue;
    // Overlong numbers count as large: they are not older than the minimum.
    try {
      // The text holds digits only, so what can go wrong here is a number too large for the type.
      v[i] = std::stoll(std::string(digits));
    } catch (const std::exception&) {
      v[i] = std::numeric_limits<long long>::max();
    }
  }
  // The first part that differs decides. 3.0.0 passes at the major, though its minor is below 30;
  // 2.29.9 fails at the minor; an equal version runs through and passes.
  for (int i = 0; i < 3; ++i) {
    if (v[i] < kMinGit[i]) return Check{"git", "fail", trimmed, GitFix()};
    if (v[i] > kMinGit[i]) break;
  }
  return Check{"git", "ok", trimmed, ""};
}

proc::Command GitVersionCommand() {
  proc::Command cmd;
  cmd.args = {"git", "--version"};
  cmd.capture_stderr = false;
  cmd.max_output = 64 * 1024;
  return cmd;
}

Check GitCheck(const proc::Outcome& out) {
  // The outcome's error is looked at before its output, as the output is worth parsing only after
  // a successful run.
  if (out.error) return Check{"git", "fail", "git not found: " + ErrText(out.error), GitFix()};
  return GitVersionCheck(out.out);
}

ShellResult CheckShell(Captured captured, const std::optional<errs::Result<uint32_t>>& refreshed,
                       const paths::Paths& p) {
  const std::string& shell = captured.shell;
  auto& env = captured.env;
  if (!env.ok()) {
    shellenv::Env own;
    // With no captured environment, this process's own stands in, so the agent checks still have a
    // PATH to search.
    for (char** e = environ; e && *e; ++e) own.emplace_back(*e);
    return ShellResult{
        Check{"shell", "warn", shell + ": " + ErrText(env.error()),
              "make the shell's startup files finish quickly without a terminal; sessions fall back to orvikd's "
              "own environment"},
        std::move(own)};
  }
  if (!refreshed) {
    return ShellResult{Check{"shell", "ok", shell + ", " + std::to_string(env->size()) + " variables", ""}, *env};
  }
  // The capture here worked and only the daemon's failed: the check warns, but the agents are
  // still looked up in the environment captured here.
  if (!refreshed->ok()) {
    return ShellResult{Check{"shell", "warn", shell + ": orvikd could not capture it: " + ErrText(refreshed->error()),
                             "see " + p.DaemonLog()},
                       std::move(*env)};
  }
  // The count shown is the daemon's, not the size of env. The first star opens the optional and
  // the second the result inside it.
  return ShellResult{
      Check{"shell", "ok", shell + ", " + std::to_string(**refreshed) + " variables captured by orvikd", ""},
      std::move(*env)};
}

std::vector<Check> CheckAgents(const shellenv::Env& env, const paths::Paths& p) {
  std::string config_file = paths::Join({p.Config, "config.toml"});
  auto user = config::LoadUser(p.Config, p.Worktrees);
  if (!user.ok()) return {Check{"config", "fail", ErrText(user.error()), "fix " + config_file}};
  std::string search;
  for (const std::string& e : env) {
    // A later PATH entry replaces an earlier one. Without any, search stays empty and only
    // commands written with a "/" can be found.
    if (e.starts_with("PATH=")) search = e.substr(5);
  }
  std::vector<Check> checks;
  for (const auto& [name, agent] : user->Agents) {
    // Only the program is looked up; the arguments behind it play no part. The command must have
    // at least one element, or at() throws.
    const std::string& program = agent.Command.at(0);
    if (auto found = LookPathIn(program, search)) {
      checks.push_back(Check{"agent " + name, "ok", *found, ""});
    } else {
      checks.push_back(Check{"agent " + name, "warn", program + " not found on the login shell PATH",
                             "install it, or set the command of [agents." + name + "] in " + config_file});
    }
  }
  return checks;
}

std::vector<Check> CheckHooks(std::string_view channel) {
  std::vector<Check> checks;
  std::string content;
  checks.push_back(
      HookFileCheck("claude hooks", "Claude", hooks::ClaudeSettingsPath(), hooks::ClaudeInstalled, channel, &content));
  auto home = hooks::CodexHome();
  struct stat st;
  // Without a Codex home folder, Codex is taken as not in use and gets no line.
  if (!home.ok() || ::stat(home->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return checks;
  auto path = hooks::CodexHooksPath();
  Check codex = HookFileCheck("codex hooks", "Codex", path, hooks::CodexInstalled, channel, &content);
  // Trust matters only for hooks that are complete and can run. An "ok" status also guarantees
  // that path holds a value and that content is the text of the Codex file.
  if (codex.Status == "ok") {
    auto trust = hooks::CodexTrustFile(*path, content);
    if (trust.ok() && *trust == hooks::TrustState::kUntrusted) {
      codex = Check{"codex hooks", "warn",
                    "installed; Codex has not trusted them yet, start codex and choose \"Trust all and continue\"", ""};
    } else if (!trust.ok() || *trust == hooks::TrustState::kUnknown) {
      // Unknown trust is only mentioned in the detail; the status stays "ok".
      codex.Detail += "; trust could not be read";
    }
  }
  checks.push_back(std::move(codex));
  return checks;
}

}  // namespace corvane::cli
