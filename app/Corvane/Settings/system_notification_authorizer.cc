/*
 * Answers both permission questions with the same check: does the server's name have an owner on
 * the bus, and if not, could the bus start one. The replies come back through nested callbacks
 * into a QPromise whose future the caller already holds. The callbacks own copies of the bus
 * connection and the promise pointer, never the authorizer, so it may be destroyed while a check
 * is running.
 */
#include "app/Corvane/Settings/system_notification_authorizer.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPromise>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/Corvane/State/app_log.h"

namespace corvane::settings {

namespace {

const QString kServer = QStringLiteral("org.freedesktop.Notifications");

// Asks the bus itself, method with args; done gets the reply or the error.
template <typename T>
void AskBus(QDBusConnection bus, const QString& method, const QVariantList& args,
            std::function<void(QDBusPendingReply<T>)> done) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), method);
  call.setArguments(args);
  // The application is the parent, so a watcher still waiting at exit is deleted with it.
  // Otherwise it goes after its reply, by deleteLater because it is emitting the signal being
  // handled.
  auto* watch = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watch, &QDBusPendingCallWatcher::finished, watch, [done](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    done(*w);
  });
}

// Whether a notification server runs or can be started: done(allowed,
// the bus's error text or empty).
void Check(QDBusConnection bus, std::function<void(bool, QString)> done) {
  // Denied with no error text, so nothing is logged. done runs before Check returns here, which is
  // why callers start the promise first.
  if (!bus.isConnected()) return done(false, QString());
  AskBus<bool>(bus, QStringLiteral("NameHasOwner"), {kServer}, [bus, done](QDBusPendingReply<bool> owned) {
    // A failed question counts as denied, with its message passed on for the log.
    if (owned.isError()) return done(false, owned.error().message());
    if (owned.value()) return done(true, QString());
    // Many servers start on the first call to the name.
    AskBus<QStringList>(bus, QStringLiteral("ListActivatableNames"), {},
                        [done](QDBusPendingReply<QStringList> names) {
                          if (names.isError()) return done(false, names.error().message());
                          done(names.value().contains(kServer), QString());
                        });
  });
}

}  // namespace

SystemNotificationAuthorizer::SystemNotificationAuthorizer(QDBusConnection bus) : bus_(std::move(bus)) {}

QFuture<NotificationStatus> SystemNotificationAuthorizer::AuthorizationStatus() {
  auto promise = std::make_shared<QPromise<NotificationStatus>>();
  promise->start();
  Check(bus_, [promise](bool allowed, const QString& error) {
    if (!error.isEmpty()) qCDebug(state::AppLog, "notification server check: %s", qUtf8Printable(error));
    promise->addResult(allowed ? NotificationStatus::kAuthorized : NotificationStatus::kDenied);
    promise->finish();
  });
  return promise->future();
}

QFuture<bool> SystemNotificationAuthorizer::RequestAuthorization() {
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  Check(bus_, [promise](bool allowed, const QString& error) {
    if (!error.isEmpty()) qCInfo(state::AppLog, "notification authorization: %s", qUtf8Printable(error));
    promise->addResult(allowed);
    promise->finish();
  });
  return promise->future();
}

}  // namespace corvane::settings
