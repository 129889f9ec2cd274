/*
 * Writes a shell script that stands in for the 1Password op program, answering reads from a text
 * file of "reference=value" lines and logging its arguments, and reads that log back.
 */
#include "core/internal/forgehosts/fake_op.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace corvane::forgehosts {

std::string WriteFakeOp(const std::string& dir, const std::string& map_path, const std::string& log_path) {
  const std::string path = dir + "/op";
  std::ofstream f(path);
  // Every call is logged first, even one refused with exit 2 for its form. The first line starting
  // with the reference and "=" wins; no match exits 1.
  f << "#!/bin/sh\n"
    << "echo \"$*\" >> '" << log_path << "'\n"
    << "[ \"$1\" = read ] && [ \"$2\" = --no-newline ] && [ \"$3\" = -- ] || exit 2\n"
    << "while IFS= read -r line; do\n"
    << "  case \"$line\" in \"$4=\"*) printf '%s' \"${line#\"$4=\"}\"; exit 0;; esac\n"
    << "done < '" << map_path << "'\n"
    << "echo \"[ERROR] could not read $4\" >&2\n"
    << "exit 1\n";
  f.close();
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> ReadOpLog(const std::string& log_path) {
  std::ifstream f(log_path);
  std::vector<std::string> out;
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

}  // namespace corvane::forgehosts
