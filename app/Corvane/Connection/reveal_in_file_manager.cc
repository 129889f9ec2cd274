/*
 * Asks the desktop's file manager over D-Bus to select the path, and falls back to opening a
 * folder. The fallback runs before the function returns when the bus is not connected, and from
 * the watcher's finished signal when the call fails.
 */
#include "app/Corvane/Connection/reveal_in_file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

#include "app/Corvane/State/app_log.h"

namespace corvane::connection {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

void OpenHolder(const QString& path, const OpenFolder& open_folder) {
  QFileInfo info(path);
  // A path that does not exist is not a directory either, so its parent is opened: "/a/b.log"
  // gives "/a".
  QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  QUrl url = QUrl::fromLocalFile(folder);
  if (open_folder) {
    open_folder(url);
  } else if (!QDesktopServices::openUrl(url)) {
    qCWarning(state::AppLog).noquote() << "could not open" << folder;
  }
}

}  // namespace

void RevealInFileManager(const std::string& path, QDBusConnection bus, OpenFolder open_folder) {
  QString file = QString::fromStdString(path);
  if (!bus.isConnected()) {
    OpenHolder(file, open_folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, file, open_folder = std::move(open_folder)] {
                     // The watcher has no parent, so it must free itself; deleteLater keeps it
                     // alive while its own signal is running.
                     watcher->deleteLater();
                     if (!watcher->isError()) return;
                     qCDebug(state::AppLog).noquote() << "no file manager on the bus:" << watcher->error().message();
                     OpenHolder(file, open_folder);
                   });
}

}  // namespace corvane::connection
