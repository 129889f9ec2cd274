/*
 * Combines two sources, the desktop portal and the application palette, into one light or dark
 * scheme. The constructor starts from the palette, subscribes to portal changes and then asks for
 * the current value. Replies and change signals both pass through SetPortalValue, which stores the
 * number, while palette events go straight to Update. Update alone chooses between the sources and
 * emits changed when the result differs.
 */
#include "app/Vitrel/Sources/color_scheme_watcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>

#include "app/Vitrel/Sources/terminal_log.h"

namespace corvane::vitrel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

constexpr uint kPrefersDark = 1;
constexpr uint kPrefersLight = 2;

}  // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), scheme_(FromPalette(QGuiApplication::palette())) {
  // An event filter on the application object sees events for other objects as well, so
  // eventFilter checks the receiver before it acts.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  if (!bus_.isConnected()) return;
  // The whole message: QtDBus will not match a slot taking the value as
  // a QDBusVariant.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(OnSettingChanged(QDBusMessage)));
  // Asked after subscribing, so that a change made between the two steps still arrives as a
  // signal.
  Ask(QStringLiteral("ReadOne"));
}

ColorScheme ColorSchemeWatcher::FromPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightnessF() < 0.5 ? ColorScheme::kDark : ColorScheme::kLight;
}

void ColorSchemeWatcher::Ask(const QString& method) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call << kNamespace << kKey;
  auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *w;
    if (reply.isError()) {
      // Portals before ReadOne have only Read; no portal at all leaves
      // the palette in charge.
      if (method == QLatin1String("ReadOne") && reply.error().type() == QDBusError::UnknownMethod) {
        // Only a failed ReadOne leads here, so the retry happens at most once: an error from Read
        // ends in the log line below.
        Ask(QStringLiteral("Read"));
        return;
      }
      qCDebug(TerminalLog, "no colour scheme from the desktop portal: %s", qUtf8Printable(reply.error().message()));
      return;
    }
    SetPortalValue(reply.value().variant());
  });
}

void ColorSchemeWatcher::OnSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() != 3 || args[0].toString() != kNamespace || args[1].toString() != kKey) return;
  SetPortalValue(args[2]);
}

void ColorSchemeWatcher::SetPortalValue(const QVariant& value) {
  // Read wraps the value in one more variant than ReadOne does.
  QVariant v = value;
  // For example, a Read reply still holds a variant around 1 here, and one turn yields the 1; a
  // plain number takes no turn. The bound ends the loop on deeper nesting, and the conversion
  // below then decides.
  for (int depth = 0; depth < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
    v = v.value<QDBusVariant>().variant();
  }
  bool ok = false;
  uint n = v.toUInt(&ok);
  // toUInt would turn the string "1" into 1, so strings are refused by type. A refused value
  // leaves portal_ as it was.
  if (!ok || v.userType() == QMetaType::QString) return;
  portal_ = n;
  Update();
}

bool ColorSchemeWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) Update();
  return QObject::eventFilter(watched, event);
}

void ColorSchemeWatcher::Update() {
  ColorScheme next;
  // An empty portal_ equals neither constant, so having no answer yet, 0 and an unknown number
  // such as 7 all reach the palette branch.
  if (portal_ == kPrefersDark) {
    next = ColorScheme::kDark;
  } else if (portal_ == kPrefersLight) {
    next = ColorScheme::kLight;
  } else {
    next = FromPalette(QGuiApplication::palette());
  }
  if (next == scheme_) return;
  // Stored before the signal, so a slot that calls scheme() reads the new value.
  scheme_ = next;
  emit changed(scheme_);
}

}  // namespace corvane::vitrel
