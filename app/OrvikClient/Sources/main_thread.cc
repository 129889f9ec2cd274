#include "app/OrvikClient/Sources/main_thread.h"

#include <QCoreApplication>

namespace corvane::orvikclient {

void PostToMainThread(QPointer<QObject> receiver, std::function<void()> work) {
  // The application object lives on the main thread and outlives every
  // receiver; the receiver itself may go before the event runs.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [receiver = std::move(receiver), work = std::move(work)] {
        if (receiver) work();
      },
      Qt::QueuedConnection);
}

}  // namespace corvane::orvikclient
