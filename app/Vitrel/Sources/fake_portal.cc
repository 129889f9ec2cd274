/*
 * Serves a fake settings portal on the session bus over a connection that lives as long as the
 * object. The constructor connects, registers the object and then claims the service name;
 * registered_ is true only if all three succeed. Read and ReadOne answer from options_.value once
 * Known has accepted the request, and Change updates that value and signals it.
 */
#include "app/Vitrel/Sources/fake_portal.h"

#include <QDBusMessage>

namespace corvane::vitrel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Qt keeps connections by name across the process, so a fresh name stops two portals from sharing
// one.
QString NextName() {
  static int n = 0;
  return QStringLiteral("fake-portal-%1").arg(++n);
}

}  // namespace

FakePortal::FakePortal(Options options)
    : options_(options), name_(NextName()), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)) {
  registered_ = bus_.isConnected() && bus_.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots) &&
                bus_.registerService(kService);
}

FakePortal::~FakePortal() {
  bus_.unregisterService(kService);
  bus_.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(name_);
}

void FakePortal::Change(uint value, const QString& ns) {
  // Another namespace leaves the stored value alone, but the signal still goes out.
  if (ns == QLatin1String("org.freedesktop.appearance")) options_.value = value;
  QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                                   QStringLiteral("SettingChanged"));
  signal << ns << QStringLiteral("color-scheme") << QVariant::fromValue(QDBusVariant(value));
  bus_.send(signal);
}

// When this returns false the error reply has already been sent, so the empty value its callers
// return does not reach the bus.
bool FakePortal::Known(const QString& ns, const QString& key) {
  if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme") && options_.value) {
    return true;
  }
  sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
  return false;
}

QDBusVariant FakePortal::ReadOne(const QString& ns, const QString& key) {
  if (!options_.read_one) {
    sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ReadOne"));
    return {};
  }
  if (!Known(ns, key)) return {};
  return QDBusVariant(*options_.value);
}

QDBusVariant FakePortal::Read(const QString& ns, const QString& key) {
  if (!Known(ns, key)) return {};
  // Read's answer is a variant holding the variant of the value.
  return QDBusVariant(QVariant::fromValue(QDBusVariant(*options_.value)));
}

}  // namespace corvane::vitrel
