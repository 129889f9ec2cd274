// corvane: the desktop application. It runs the orvik beside itself, so the
// build's bin/ folder and an install's bin/ work alike.
//
//   corvane                the application (a second start shows the first's window)
//   corvane --unregister   removes the daemon's systemd user unit and ends
#include <QApplication>
#include <cstring>
#include <memory>

#include "app/Corvane/app_delegate.h"
#include "app/Corvane/termination_signals.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"

int main(int argc, char** argv) {
  // --unregister shows nothing, so it needs no display: a package's
  // removal script runs it without one.
  bool unregister = false;
  for (int i = 1; i < argc; ++i) unregister = unregister || std::strcmp(argv[i], "--unregister") == 0;
  std::unique_ptr<QCoreApplication> application;
  if (unregister) {
    application = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    application = std::make_unique<QApplication>(argc, argv);
    QApplication::setDesktopFileName("corvane");
    QApplication::setQuitOnLastWindowClosed(false);
  }
  QCoreApplication::setApplicationName("Corvane");

  corvane::app::AppDelegate app({.orvik_path = corvane::orvikclient::BundledOrvik(),
                                 .arguments = QCoreApplication::arguments(),
                                 .bus = QDBusConnection::sessionBus()});
  QObject::connect(&app, &corvane::app::AppDelegate::Terminate, application.get(), &QCoreApplication::quit,
                   Qt::QueuedConnection);
  corvane::app::TerminationSignals termination;
  QObject::connect(&termination, &corvane::app::TerminationSignals::Received, &app,
                   &corvane::app::AppDelegate::RequestQuit);
  app.Start();
  return QCoreApplication::exec();
}
