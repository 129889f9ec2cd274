// Shell integration: a plain shell session loads our script, which marks
// prompts and commands for the terminal, reports the working folder and
// sets the title and cursor shape, without any change to the user's own
// start-up files.
//
// Integrate rewrites the command line and environment of a shell about to
// start so that it reads the script installed by InstallScripts
// (install.h) from the shell-integration folder:
//   zsh      ZDOTDIR points at "zsh", whose .zshenv puts the user's back;
//   bash     started with --posix and ENV naming "bash/corvane.bash", which
//            leaves POSIX mode and runs the user's start-up files;
//   fish, nu the folder goes first on XDG_DATA_DIRS, where they look for
//            vendor configuration.
// The variables it sets for the scripts (ORVIK_SHELL_FEATURES and the
// ORVIK_ZSH_, ORVIK_BASH_ and ORVIK_SHELL_XDG_DIR ones) are removed by the
// scripts before any of the user's code runs.
#ifndef CORVANE_SHELLENV_INTEGRATE_H_
#define CORVANE_SHELLENV_INTEGRATE_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/shellenv/env.h"

namespace corvane::shellenv {

struct Integration {
  std::vector<std::string> argv;
  Env env;
  // False when the shell starts as it was: argv and env are the ones given.
  bool applied = false;
};

enum class Shell { kNone, kBash, kZsh, kFish, kNushell };

// Nothing applies when dir or argv is empty, the program is not one of the
// four shells, its script is not a regular file in dir, or the shell will
// not be interactive (bash with a -c cluster or --posix, nu with -c,
// --commands or --lsp). features is a comma-separated list of "title",
// "cursor", "cursor:blink" and "cursor:steady"; empty sets nothing.
Integration Integrate(const std::vector<std::string>& argv, const Env& env, std::string_view dir,
                      std::string_view features);

// The shell named by the last path element of argv0. Every bash counts,
// /bin/bash included: the script needs bash 4.4 for its marks and runs the
// user's start-up files on any version.
Shell DetectShell(std::string_view argv0);

// Whether nu with these arguments (after the program) reads commands from
// its user.
bool NushellInteractive(const std::vector<std::string>& args);

}  // namespace corvane::shellenv

#endif  // CORVANE_SHELLENV_INTEGRATE_H_
