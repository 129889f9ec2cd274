// FetchSettings: every setting of the daemon, with its value and source,
// for the commands that read settings (config, usage plans).
#ifndef CORVANE_CLI_SETTINGS_FETCH_H_
#define CORVANE_CLI_SETTINGS_FETCH_H_

#include <vector>

#include "core/internal/cli/invocation.h"
#include "core/internal/errs/result.h"
#include "corvane/v1/system.pb.h"

namespace corvane::cli {

// Connects (starting the daemon when needed) and calls GetSettings.
// Errors: the connection's, or "get settings: <status message>".
errs::Result<std::vector<v1::Setting>> FetchSettings(const Invocation& inv);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_SETTINGS_FETCH_H_
