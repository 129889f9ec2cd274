/*
 * Installs the terminfo tree and the shell integration for sessions. Both functions return the
 * folder to use, or an empty string after logging a warning, so a caller checks the result and has
 * no error to handle.
 */
#include "core/internal/daemon/install.h"

#include <filesystem>
#include <system_error>

#include "core/internal/paths/join.h"
#include "core/internal/shellenv/install.h"

namespace corvane::daemon {

std::string InstallTerminfo(const std::string& source, const std::string& dest, const log::Logger& logger) {
  if (source.empty()) {
    logger.Warn("no terminfo source, sessions use xterm-256color");
    return "";
  }
  if (errs::Error err = shellenv::InstallTree(source, dest)) {
    logger.Warn("install terminfo, sessions use xterm-256color", {{"err", err}});
    return "";
  }
  return dest;
}

std::string InstallShellIntegration(const log::Logger& logger, const paths::Paths& p) {
  // remove_all deletes recursively, so no path is built from an empty root. A folder already gone
  // is no error.
  if (!p.Root.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(paths::Join({p.Root, "ghostty"}), ec);
    if (ec) {
      logger.Warn("remove old ghostty shell integration", {{"err", errs::New(ec.message())}});
    }
  }
  if (errs::Error err = shellenv::InstallScripts(p.ShellIntegration)) {
    logger.Warn("install shell integration, shells start without it", {{"err", err}});
    return "";
  }
  return p.ShellIntegration;
}

}  // namespace corvane::daemon
