// The running program's own file, for starting its siblings: the daemon
// orvikd and the session host orvik-session, installed beside orvik.
#ifndef CORVANE_CLI_EXECUTABLE_H_
#define CORVANE_CLI_EXECUTABLE_H_

#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::cli {

// The absolute path of the running executable, symbolic links resolved, as
// the kernel reports it. Error: "locate executable: cannot find executable
// path".
errs::Result<std::string> Executable();

// The daemon's program name.
inline constexpr char kDaemonProgram[] = "orvikd";

// The file name in exe's folder: Sibling("/usr/bin/orvik", "orvikd") is
// "/usr/bin/orvikd"; an empty name gives the folder itself.
std::string Sibling(const std::string& exe, std::string_view name);

// The folder name among the resources shipped with exe: its own Resources
// folder, then that of the application around it; empty when neither
// exists. The daemon installs its terminfo from "terminfo" there.
std::string BundleResource(const std::string& exe, std::string_view name);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_EXECUTABLE_H_
