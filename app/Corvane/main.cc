// corvane: the desktop application. It runs the orvik beside itself, so the
// build's bin/ folder and an install's bin/ work alike.
//
//   corvane                the application (a second start shows the first's window)
//   corvane --unregister   removes the daemon's systemd user unit and ends
#include <QApplication>

#include "app/Corvane/app_delegate.h"
#include "app/Corvane/termination_signals.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Corvane");
  QApplication::setDesktopFileName("corvane");
  QApplication::setQuitOnLastWindowClosed(false);

  corvane::app::AppDelegate app({.orvik_path = corvane::orvikclient::BundledOrvik(),
                                 .arguments = QApplication::arguments(),
                                 .bus = QDBusConnection::sessionBus()});
  QObject::connect(&app, &corvane::app::AppDelegate::Terminate, &application, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  corvane::app::TerminationSignals termination;
  QObject::connect(&termination, &corvane::app::TerminationSignals::Received, &app,
                   &corvane::app::AppDelegate::RequestQuit);
  app.Start();
  return QApplication::exec();
}
