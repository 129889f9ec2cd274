/*
 * Finds, creates and opens configuration files given by path, and shortens paths for display. The
 * functions share no state. Open does not create anything, so a path that may be missing goes
 * through EnsureOverlay first.
 */
#include "app/Corvane/Settings/terminal_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDesktopServices>
#include <QUrl>

#include "app/Corvane/Connection/reveal_in_file_manager.h"
#include "app/Corvane/State/app_log.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/mkdir.h"

namespace corvane::settings {

namespace {

// The path "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> TerminalFiles::FindUserConfig(const vitrel::ConfigPlaces& places) {
  for (const std::string& candidate : places.UserFileCandidates()) {
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

errs::Error TerminalFiles::EnsureOverlay(const std::string& path) {
  if (errs::Error err = sys::MkdirAll(Folder(path), 0700)) return err;
  sys::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // EEXIST is what O_EXCL reports for anything already there, so a second call succeeds like the
  // first.
  if (fd.get() >= 0 || errno == EEXIST) return {};
  return sys::Errno("create " + path, errno);
}

void TerminalFiles::Open(const std::string& path) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)))) return;
  connection::RevealInFileManager(path, QDBusConnection::sessionBus(), [path](const QUrl& folder) {
    if (!QDesktopServices::openUrl(folder)) {
      qCCritical(state::AppLog, "open %s: no application opens it", LastComponent(path).c_str());
    }
  });
}

std::string TerminalFiles::Abbreviate(const std::string& path, const std::string& home) {
  // An empty home would otherwise match every absolute path and turn "/etc" into "~/etc".
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  // The character after the prefix must be a slash: with home "/home/al", "/home/al/x" becomes
  // "~/x" but "/home/alan/x" stays as it is.
  if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/') {
    return "~" + path.substr(home.size());
  }
  return path;
}

}  // namespace corvane::settings
