/*
 * Decides whether a shell about to start can load its installed script and, if so, returns a
 * changed copy of its command line and environment. Integrate picks the shell by argv[0] and hands
 * the unchanged values to that shell's setup function, where nullopt means that the shell starts
 * as it was. Each setup first looks for its script on disk, as the variables would otherwise point
 * to nothing. A user's ZDOTDIR or ENV is saved under another name before it is replaced, while
 * XDG_DATA_DIRS keeps the old value behind the new folder.
 */
#include "core/internal/shellenv/integrate.h"

#include <sys/stat.h>

#include <optional>

namespace corvane::shellenv {

namespace {

std::string Join(std::string_view dir, std::string_view rel) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path.append(rel);
  return path;
}

// A regular file, or a link to one.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True for -l and -ic, but not for a lone "-" or a long option such as --login.
bool IsShortCluster(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && word[1] != '-';
}

std::optional<Integration> SetupZsh(const Integration& in, std::string_view dir) {
  if (!IsRegularFile(Join(dir, "zsh/.zshenv"))) return std::nullopt;
  Integration out = in;
  // Has to come before ZDOTDIR is overwritten. Without a value of the user's own, no
  // ORVIK_ZSH_ZDOTDIR is added.
  if (std::optional<std::string> own = Lookup(out.env, "ZDOTDIR")) SetEnv(&out.env, "ORVIK_ZSH_ZDOTDIR", *own);
  SetEnv(&out.env, "ZDOTDIR", Join(dir, "zsh"));
  return out;
}

std::optional<Integration> SetupBash(const Integration& in, std::string_view dir) {
  std::string script = Join(dir, "bash/corvane.bash");
  if (!IsRegularFile(script)) return std::nullopt;

  Integration out;
  out.env = in.env;
  // --posix goes first because bash wants long options ahead of single-letter ones. In this mode
  // an interactive bash reads the file named by ENV.
  out.argv = {in.argv[0], "--posix"};
  // Collects the options taken off the command line: "bash -l --norc" becomes "bash --posix -l"
  // with the value "1 --norc".
  std::string inject = "1";
  std::optional<std::string> rcfile;
  for (size_t i = 1; i < in.argv.size(); i++) {
    const std::string& word = in.argv[i];
    if (word == "--posix") return std::nullopt;  // the user asked for POSIX mode
    if (word == "--norc" || word == "--noprofile") {
      inject += " " + word;
    } else if (word == "--rcfile" || word == "--init-file") {
      // Skips the file name along with its option. A later option replaces an earlier one, and one
      // with no file after it is dropped.
      if (i + 1 < in.argv.size()) rcfile = in.argv[++i];
    } else if (IsShortCluster(word)) {
      if (word.find('c') != std::string::npos) return std::nullopt;  // a command string
      out.argv.push_back(word);
    } else if (word == "-" || word == "--") {
      // Options end here, so this word and the rest are copied unread; a -c after "--" does not
      // count as a command string.
      out.argv.insert(out.argv.end(), in.argv.begin() + static_cast<ptrdiff_t>(i), in.argv.end());
      break;
    } else {
      out.argv.push_back(word);
    }
  }

  if (std::optional<std::string> own = Lookup(out.env, "ENV")) SetEnv(&out.env, "ORVIK_BASH_ENV", *own);
  SetEnv(&out.env, "ENV", script);
  SetEnv(&out.env, "ORVIK_BASH_INJECT", inject);
  if (rcfile) SetEnv(&out.env, "ORVIK_BASH_RCFILE", *rcfile);
  // Interactive bash in POSIX mode writes no history unless HISTFILE is
  // set; the script unexports it again.
  std::optional<std::string> home = Lookup(out.env, "HOME");
  if (!Lookup(out.env, "HISTFILE") && home && !home->empty()) {
    SetEnv(&out.env, "HISTFILE", Join(*home, ".bash_history"));
    SetEnv(&out.env, "ORVIK_BASH_UNEXPORT_HISTFILE", "1");
  }
  return out;
}

std::optional<Integration> SetupXDGDataDirs(const Integration& in, std::string_view dir,
                                             std::string_view script) {
  if (!IsRegularFile(Join(dir, script))) return std::nullopt;
  Integration out = in;
  std::string dirs(dir);
  std::optional<std::string> old = Lookup(out.env, "XDG_DATA_DIRS");
  // Unset means the usual default folders, which must be spelled out or setting the variable would
  // hide them. Set but empty adds nothing after dir, not even a colon.
  if (!old) {
    dirs += ":/usr/local/share:/usr/share";
  } else if (!old->empty()) {
    dirs += ":" + *old;
  }
  SetEnv(&out.env, "ORVIK_SHELL_XDG_DIR", dir);
  SetEnv(&out.env, "XDG_DATA_DIRS", dirs);
  return out;
}

}  // namespace

Shell DetectShell(std::string_view argv0) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole of argv0 is the name.
  std::string_view name = argv0.substr(argv0.rfind('/') + 1);
  if (name == "zsh") return Shell::kZsh;
  if (name == "bash") return Shell::kBash;
  if (name == "fish") return Shell::kFish;
  if (name == "nu") return Shell::kNushell;
  return Shell::kNone;
}

bool NushellInteractive(const std::vector<std::string>& args) {
  for (const std::string& word : args) {
    if (word == "--") break;
    if (word == "--commands" || word == "--lsp") return false;
    if (IsShortCluster(word) && word.find('c') != std::string::npos) return false;
  }
  return true;
}

Integration Integrate(const std::vector<std::string>& argv, const Env& env, std::string_view dir,
                      std::string_view features) {
  Integration unchanged{argv, env, false};
  if (dir.empty() || argv.empty()) return unchanged;

  std::optional<Integration> out;
  switch (DetectShell(argv[0])) {
    case Shell::kZsh:
      out = SetupZsh(unchanged, dir);
      break;
    case Shell::kBash:
      out = SetupBash(unchanged, dir);
      break;
    case Shell::kFish:
      out = SetupXDGDataDirs(unchanged, dir, "fish/vendor_conf.d/corvane.fish");
      break;
    case Shell::kNushell:
      if (NushellInteractive({argv.begin() + 1, argv.end()})) {
        out = SetupXDGDataDirs(unchanged, dir, "nushell/vendor/autoload/corvane.nu");
      }
      break;
    case Shell::kNone:
      break;
  }
  if (!out) return unchanged;
  // Set only after a setup went through, so a shell left as it was gets no features either.
  if (!features.empty()) SetEnv(&out->env, "ORVIK_SHELL_FEATURES", features);
  out->applied = true;
  return *out;
}

}  // namespace corvane::shellenv
