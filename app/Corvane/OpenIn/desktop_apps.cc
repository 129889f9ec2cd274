/*
 * Finds installed applications by desktop file id. PathOf turns an id into possible paths and
 * takes the first regular file, Find hands that file to Read, and Read parses it and checks that
 * its programs exist. IdOf goes the other way and asks PathOf to confirm the result. PathOf does
 * not look at contents, so an unusable file makes Find fail rather than search on. Nothing is
 * cached: a lookup goes to the disk again.
 */
#include "app/Corvane/OpenIn/desktop_apps.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvane::openin {

namespace {

// A bare name is searched on $PATH. One with a slash must be absolute: "./code" would depend on
// the current directory.
bool ProgramExists(const std::string& program) {
  QString p = QString::fromStdString(program);
  if (p.contains('/')) {
    QFileInfo info(p);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
  }
  return !QStandardPaths::findExecutable(p).isEmpty();
}

}  // namespace

std::vector<std::string> DesktopApps::FromEnvironment() {
  std::vector<std::string> folders;
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative value counts as unset here; in XDG_DATA_DIRS below, a relative folder is just left
  // out.
  if (home.isEmpty() || !QDir::isAbsolutePath(home)) home = QDir::homePath() + "/.local/share";
  folders.push_back((home + "/applications").toStdString());
  QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dirs.split(':', Qt::SkipEmptyParts)) {
    if (QDir::isAbsolutePath(dir)) folders.push_back((QDir::cleanPath(dir) + "/applications").toStdString());
  }
  return folders;
}

DesktopApps::DesktopApps(std::vector<std::string> folders) : folders_(std::move(folders)) {
  // IdOf compares path prefixes as text, so "/usr/share//applications/" has to become
  // "/usr/share/applications".
  for (std::string& folder : folders_) folder = QDir::cleanPath(QString::fromStdString(folder)).toStdString();
}

// A NUL is refused because stat would read the path only up to it.
std::optional<std::string> DesktopApps::PathOf(const std::string& id) const {
  // An id names a file by itself: no separators, nothing hidden.
  if (id.empty() || id.front() == '.' || id.find('/') != std::string::npos || id.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::vector<size_t> dashes;
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '-') dashes.push_back(i);
  }
  // Each dash may stand for a subfolder; the plain name comes first. Past
  // a handful of dashes only the plain name is tried.
  const unsigned ways = dashes.size() <= 6 ? 1u << dashes.size() : 1u;
  // One folder is tried in full before the next. For "a-b-c.desktop" masks 0 to 3 give a-b-c,
  // a/b-c, a-b/c and a/b/c; six dashes make 64 tries per folder.
  for (const std::string& folder : folders_) {
    for (unsigned mask = 0; mask < ways; ++mask) {
      std::string name = id;
      for (size_t d = 0; d < dashes.size(); ++d) {
        if (mask & (1u << d)) name[dashes[d]] = '/';
      }
      std::string path = folder + "/" + name;
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
  }
  return std::nullopt;
}

std::optional<InstalledApp> DesktopApps::Find(const std::string& id) const {
  std::optional<std::string> path = PathOf(id);
  if (!path) return std::nullopt;
  return Read(id, *path);
}

std::optional<std::string> DesktopApps::IdOf(const std::string& path) const {
  QString file = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
  for (const std::string& folder : folders_) {
    // The closing slash keeps "/usr/share/applications-old/x.desktop" from matching
    // "/usr/share/applications".
    QString root = QString::fromStdString(folder) + "/";
    if (!file.startsWith(root)) continue;
    std::string id = file.mid(root.size()).replace('/', '-').toStdString();
    // Only the file that decides the id has it.
    std::optional<std::string> decides = PathOf(id);
    // With both "a-b.desktop" and "a/b.desktop" in a folder, PathOf picks the first, so the second
    // has no id.
    if (decides && QFileInfo(QString::fromStdString(*decides)).absoluteFilePath() == file) return id;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<InstalledApp> DesktopApps::Read(const std::string& id, const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (file.size() > static_cast<qint64>(kMaxDesktopEntryBytes) || !file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  // The extra byte lets ParseDesktopEntry refuse a file that grew past the limit after the size
  // check.
  QByteArray text = file.read(kMaxDesktopEntryBytes + 1);
  std::optional<DesktopEntry> entry = ParseDesktopEntry(std::string_view(text.constData(), text.size()));
  if (!entry || !IsLaunchable(*entry)) return std::nullopt;
  if (!entry->try_exec.empty() && !ProgramExists(entry->try_exec)) return std::nullopt;
  // Just the program's name matters here, so "/" stands in for the folder; OpenIn::Open builds the
  // real arguments.
  std::optional<std::vector<std::string>> argv = ExecArgs(*entry, "/", path);
  if (!argv || !ProgramExists(argv->front())) return std::nullopt;
  return InstalledApp{id, path, *entry};
}

}  // namespace corvane::openin
