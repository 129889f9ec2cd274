#include "app/Corvane/OpenIn/desktop_apps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvane::openin {

namespace {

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
  for (const std::string& folder : folders_) {
    QString root = QDir::cleanPath(QString::fromStdString(folder));
    QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QString file = it.next();
      QString id = QDir(root).relativeFilePath(file).replace('/', '-');
      paths_.emplace(id.toStdString(), file.toStdString());  // the first folder keeps it
    }
  }
}

std::optional<InstalledApp> DesktopApps::Find(const std::string& id) const {
  auto it = paths_.find(id);
  if (it == paths_.end()) return std::nullopt;
  return Read(id, it->second);
}

std::optional<std::string> DesktopApps::IdOf(const std::string& path) const {
  QString file = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
  for (const auto& [id, known] : paths_) {
    if (QFileInfo(QString::fromStdString(known)).absoluteFilePath() == file) return id;
  }
  return std::nullopt;
}

std::optional<InstalledApp> DesktopApps::Read(const std::string& id, const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (file.size() > static_cast<qint64>(kMaxDesktopEntryBytes) || !file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  QByteArray text = file.read(kMaxDesktopEntryBytes + 1);
  std::optional<DesktopEntry> entry = ParseDesktopEntry(std::string_view(text.constData(), text.size()));
  if (!entry || !IsLaunchable(*entry)) return std::nullopt;
  if (!entry->try_exec.empty() && !ProgramExists(entry->try_exec)) return std::nullopt;
  std::optional<std::vector<std::string>> argv = ExecArgs(*entry, "/", path);
  if (!argv || !ProgramExists(argv->front())) return std::nullopt;
  return InstalledApp{id, path, *entry};
}

}  // namespace corvane::openin
