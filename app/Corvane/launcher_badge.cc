#include "app/Corvane/launcher_badge.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace corvane::app {

void LauncherBadge::Set(int count) {
  if (!bus_.isConnected()) return;
  QDBusMessage update = QDBusMessage::createSignal(kPath, kInterface, "Update");
  QVariantMap properties;
  properties.insert("count", QVariant::fromValue<qint64>(count < 1 ? 0 : count));
  properties.insert("count-visible", count >= 1);
  update << QString(kAppUri) << properties;
  bus_.send(update);
}

}  // namespace corvane::app
