// The running program's own file, for starting its siblings (orvik-session)
// and itself (the daemon).
#ifndef CORVANE_CLI_EXECUTABLE_H_
#define CORVANE_CLI_EXECUTABLE_H_

#include <string>

#include "core/internal/errs/result.h"

namespace corvane::cli {

// The absolute path of the running executable, symbolic links resolved, as
// the kernel reports it. Error: "locate executable: cannot find executable
// path".
errs::Result<std::string> Executable();

}  // namespace corvane::cli

#endif  // CORVANE_CLI_EXECUTABLE_H_
