// Files the daemon installs at every start for the sessions it runs, so that
// a newer program brings its own versions in. Neither stops the start: a
// failure leaves sessions without the file, with a warning.
#ifndef CORVANE_DAEMON_INSTALL_H_
#define CORVANE_DAEMON_INSTALL_H_

#include <string>

#include "core/internal/log/logger.h"
#include "core/internal/paths/paths.h"

namespace corvane::daemon {

// Copies the compiled terminfo tree at source into dest and returns dest,
// the folder sessions use as TERMINFO; empty (sessions use xterm-256color)
// when there is no source or the copy fails.
std::string InstallTerminfo(const std::string& source, const std::string& dest, const log::Logger& logger);

// Installs the shell-integration scripts into their folder of p and returns
// it; empty (shells start without integration) when that fails. Removes the
// folder an earlier integration used first.
std::string InstallShellIntegration(const log::Logger& logger, const paths::Paths& p);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_INSTALL_H_
