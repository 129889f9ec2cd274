// RevealInFileManager: shows a file or folder selected in the desktop's
// file manager, through org.freedesktop.FileManager1's ShowItems on the
// session bus; when no file manager answers there, the folder that holds
// it (the folder itself, for a folder) opens with the desktop's default
// application instead.
//
//   RevealInFileManager("/home/a/.orvik/run/orvikd.log");
//
// Returns at once; the call's outcome arrives later on the main thread.
// open_folder replaces QDesktopServices::openUrl for the fallback (tests).
#ifndef CORVANE_CONNECTION_REVEAL_IN_FILE_MANAGER_H_
#define CORVANE_CONNECTION_REVEAL_IN_FILE_MANAGER_H_

#include <QDBusConnection>
#include <QUrl>
#include <functional>
#include <string>

namespace corvane::connection {

using OpenFolder = std::function<void(const QUrl& folder)>;

void RevealInFileManager(const std::string& path, QDBusConnection bus = QDBusConnection::sessionBus(),
                         OpenFolder open_folder = nullptr);

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_REVEAL_IN_FILE_MANAGER_H_
