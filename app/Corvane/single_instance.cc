/*
 * Claims a D-Bus name with asynchronous calls and reports the role that follows from the answer.
 * Claim exports the object, requests the name, and then either finishes or, when another process
 * holds the name, goes through AskOwnerToShow first. In the owning process the incoming ShowWindow
 * call becomes the ShowRequested signal. A missing bus or a failed name request ends in kAlone, so
 * neither keeps the program from running.
 */
#include "app/Corvane/single_instance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>

#include "app/Corvane/State/app_log.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "core/internal/channel/channel.h"

namespace corvane::app {

namespace {

// RequestName's flag and answers (the D-Bus specification's numbers).
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;
constexpr uint kExists = 3;

}  // namespace

QString SingleInstance::BusName() {
  return QString::fromStdString(channel::Channel(orvikclient::CurrentChannel()).BundleID());
}

SingleInstance::SingleInstance(QDBusConnection bus, QString name, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (exported_) bus_.unregisterObject(kPath);
}

void SingleInstance::ShowWindow() { emit ShowRequested(); }

void SingleInstance::Claim(QObject* receiver, std::function<void(Role)> done) {
  QPointer<QObject> alive(receiver);
  auto finish = [alive, done = std::move(done)](Role role) {
    if (alive) done(role);
  };
  if (!bus_.isConnected()) {
    qCInfo(state::AppLog) << "no session bus: running without the single-instance check";
    // Posted and not called directly, so that done runs after Claim has returned on this path too.
    QTimer::singleShot(0, this, [finish] { finish(Role::kAlone); });
    return;
  }
  // The object first, so that a second start that sees the name finds it.
  exported_ = bus_.registerObject(kPath, kInterface, this, QDBusConnection::ExportScriptableSlots);
  if (!exported_) qCWarning(state::AppLog).noquote() << "cannot export" << kPath << "on the session bus";
  QDBusMessage request = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName");
  // With kDoNotQueue a taken name is answered with kExists. Without it this process would wait in
  // the bus's queue and could become the owner later, when the first one exits.
  request << name_ << kDoNotQueue;
  // A child of this: if the instance is destroyed before the reply, done never runs.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(request), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, finish](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      qCWarning(state::AppLog).noquote() << "request" << name_ << "on the session bus:" << reply.error().message();
      return finish(Role::kAlone);
    }
    uint answer = reply.value();
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) return finish(Role::kFirst);
    if (answer != kExists) {
      qCWarning(state::AppLog).noquote() << "request" << name_ << "on the session bus: answer" << answer;
      return finish(Role::kAlone);
    }
    // Another process answers for the name, so the early export is undone; clearing the flag keeps
    // the destructor from unregistering again.
    bus_.unregisterObject(kPath);
    exported_ = false;
    qCInfo(state::AppLog).noquote() << name_ << "runs already: showing its window";
    AskOwnerToShow([finish] { finish(Role::kSecond); });
  });
}

void SingleInstance::AskOwnerToShow(std::function<void()> done) {
  QDBusMessage show = QDBusMessage::createMethodCall(name_, kPath, kInterface, "ShowWindow");
  auto* watcher =
      new QDBusPendingCallWatcher(bus_.asyncCall(show, static_cast<int>(kShowTimeout.count())), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (w->isError()) qCWarning(state::AppLog).noquote() << "show the window of" << name_ + ":" << w->error().message();
    // Runs after an error or a timeout as well, so the caller still gets kSecond when the owner
    // does not answer.
    done();
  });
}

}  // namespace corvane::app
