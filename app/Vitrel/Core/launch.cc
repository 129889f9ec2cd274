/*
 * Builds both forms of a launch from the same strings, an argument vector and a shell command line
 * quoted word by word, so that the two name the same program and arguments.
 */
#include "app/Vitrel/Core/launch.h"

namespace corvane::vitrel {
namespace {

void AppendQuoted(std::string* out, const std::string& word) {
  out->push_back('\'');
  for (char c : word) {
    if (c == '\'') {
      // The word it's comes out as 'it'\''s', which a shell reads back as one word.
      out->append("'\\''");
    } else {
      out->push_back(c);
    }
  }
  out->push_back('\'');
}

}  // namespace

SurfaceLaunch::SurfaceLaunch(const TerminalLaunch& launch)
    : environment(launch.environment.begin(), launch.environment.end()),
      working_directory(launch.working_directory) {
  argv.reserve(launch.arguments.size() + 1);
  argv.push_back(launch.executable);
  argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
  AppendQuoted(&command, launch.executable);
  for (const std::string& arg : launch.arguments) {
    command.push_back(' ');
    AppendQuoted(&command, arg);
  }
}

}  // namespace corvane::vitrel
