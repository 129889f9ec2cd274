// Delivery of completions to the main thread.
//
// gRPC runs the callbacks of its callback API on threads of its own. Each
// callback posts its outcome here, and the outcome then runs on the main
// thread's event loop, in the order posted. Safe to call from any thread
// while the QCoreApplication exists.
//
//   PostToMainThread(receiver, [=] { receiver->Finish(status); });
#ifndef CORVANE_ORVIKCLIENT_MAIN_THREAD_H_
#define CORVANE_ORVIKCLIENT_MAIN_THREAD_H_

#include <QObject>
#include <QPointer>
#include <functional>

namespace corvane::orvikclient {

// Runs work on the main thread, later, unless receiver (a main-thread
// object) has been destroyed by then. The guard is taken by the caller, on
// the main thread, before the work leaves it.
void PostToMainThread(QPointer<QObject> receiver, std::function<void()> work);

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_MAIN_THREAD_H_
