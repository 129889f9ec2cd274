// The command line of orvik-session: options, then optionally "--", then
// the command and its arguments.
//
//   orvik-session -id abcdefghijk2 -cols 120 -rows 40 -label agent=claude -- zsh -l
//
// An option takes one or two leading dashes; its value follows after "="
// or as the next argument (a boolean's only after "="). Parsing stops at
// "--" or at the first argument that is not an option.
#ifndef CORVANE_CMD_ORVIK_SESSION_OPTIONS_H_
#define CORVANE_CMD_ORVIK_SESSION_OPTIONS_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/result.h"

namespace corvane::sessioncmd {

struct Options {
  std::string id;
  std::string run_dir;
  std::string cwd;
  uint64_t cols = 80;
  uint64_t rows = 24;
  int64_t scrollback = 10'000'000;
  clock::Duration linger = std::chrono::hours(24);
  clock::Duration start_on_attach{};
  bool foreground = false;
  std::map<std::string, std::string> labels;
  std::vector<std::string> command;
};

// Parses and checks args (without the program's name); default_run_dir is
// -run-dir's default. A parser error (and -h, -help) is printed with the
// option list to usage. The first failure is returned:
//   flag provided but not defined: -x        (and the other parser errors)
//   invalid session id "<id>"
//   usage: orvik-session -id <id> -cols <n> -rows <n> -- <command> [args...]
//   no run directory
//   invalid size CxR                       (0 columns or rows)
//   invalid size CxR: at most 1000x1000
//   invalid start-on-attach delay <d>
//   working directory: <reason>
//   working directory <path>: <reason>
errs::Result<Options> ParseOptions(const std::vector<std::string>& args, const std::string& default_run_dir,
                                   std::FILE* usage);

}  // namespace corvane::sessioncmd

#endif  // CORVANE_CMD_ORVIK_SESSION_OPTIONS_H_
