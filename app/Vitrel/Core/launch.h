// What a terminal pane runs, and the command line a surface gets for it.
//
//   TerminalLaunch launch{"/usr/bin/orvik", {"attach", id}, {{"ORVIK_CHANNEL", "stable"}}, home};
//   SurfaceLaunch run(launch);  // run.argv == {"/usr/bin/orvik", "attach", "..."}
//                               // run.command == "'/usr/bin/orvik' 'attach' '...'"
//
// A surface starts argv directly, so the pane's child is the program
// itself. The command line is the same words for a shell: each put in
// single quotes, each quote inside written as '\'' (close, backslash,
// quote, open), so that /bin/sh -c hands the program exactly the
// executable and the arguments.
#ifndef CORVANE_VITREL_CORE_LAUNCH_H_
#define CORVANE_VITREL_CORE_LAUNCH_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvane::vitrel {

struct TerminalLaunch {
  std::string executable;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::string working_directory;
  // The program takes its terminal raw itself once it is up (orvik
  // attach): the pty starts with raw input, so that keys typed before
  // then reach it as typed, not through the line discipline, where Ctrl+C
  // would end the program and Return would become a line feed.
  bool raw_input = false;
  bool operator==(const TerminalLaunch&) const = default;
};

struct SurfaceLaunch {
  explicit SurfaceLaunch(const TerminalLaunch& launch);

  // The executable followed by the arguments.
  std::vector<std::string> argv;
  // The quoted words joined by single spaces; '' for an empty word.
  std::string command;
  // In ascending byte order of the names.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string working_directory;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_LAUNCH_H_
