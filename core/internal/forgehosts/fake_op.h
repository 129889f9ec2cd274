// A fake 1Password program for tests: `op read --no-newline -- <ref>`
// prints the value the map file gives the reference, or fails with status 1
// when the reference is not there. Every run appends its arguments, one
// line, to the log file.
//
//   std::string op = forgehosts::WriteFakeOp(bin_dir, map_path, log_path);
//   testsupport::WriteFile(map_path, "op://vault/item/token=s3cret\n");
#ifndef CORVANE_FORGEHOSTS_FAKE_OP_H_
#define CORVANE_FORGEHOSTS_FAKE_OP_H_

#include <string>
#include <vector>

namespace corvane::forgehosts {

// Writes <dir>/op (mode 0755), reading map_path ("ref=value" lines) and
// logging to log_path, and returns its path.
std::string WriteFakeOp(const std::string& dir, const std::string& map_path, const std::string& log_path);

// The logged runs, one line of arguments each.
std::vector<std::string> ReadOpLog(const std::string& log_path);

}  // namespace corvane::forgehosts

#endif  // CORVANE_FORGEHOSTS_FAKE_OP_H_
