// ColorSchemeWatcher: whether the desktop wants light or dark. The desktop
// portal's "org.freedesktop.appearance" "color-scheme" setting decides
// (1 prefers dark, 2 prefers light); with no portal, or when it states no
// preference (0), the lightness of the application palette's window colour.
//
//   ColorSchemeWatcher watcher(QDBusConnection::sessionBus());
//   QObject::connect(&watcher, &ColorSchemeWatcher::changed, [](ColorScheme s) { ... });
//
// The portal is asked without blocking (ReadOne, else the older Read);
// until it answers the palette decides. Later changes come from the
// portal's SettingChanged signal and from palette changes. changed fires
// only when the scheme differs from the last one, never from the
// constructor. Main thread only.
#ifndef CORVANE_VITREL_COLOR_SCHEME_WATCHER_H_
#define CORVANE_VITREL_COLOR_SCHEME_WATCHER_H_

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPalette>
#include <QString>
#include <optional>

#include "app/Vitrel/Core/terminal_config.h"

namespace corvane::vitrel {

class ColorSchemeWatcher : public QObject {
  Q_OBJECT

 public:
  // bus may be disconnected: the palette alone decides then.
  explicit ColorSchemeWatcher(QDBusConnection bus, QObject* parent = nullptr);

  ColorScheme scheme() const { return scheme_; }

  // Dark when the window colour's lightness is below the middle.
  static ColorScheme FromPalette(const QPalette& palette);

 signals:
  void changed(corvane::vitrel::ColorScheme scheme);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  // SettingChanged(namespace, key, value).
  void OnSettingChanged(const QDBusMessage& message);

 private:
  void Ask(const QString& method);
  void SetPortalValue(const QVariant& value);
  void Update();

  QDBusConnection bus_;
  std::optional<uint> portal_;  // the portal's last valid answer
  ColorScheme scheme_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_COLOR_SCHEME_WATCHER_H_
