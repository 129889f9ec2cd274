// FakePortal: a stand-in for the desktop portal's settings interface on
// the test's session bus, answering for "org.freedesktop.appearance"
// "color-scheme" only, on a connection of its own so that calls to it go
// through the bus.
//
//   FakePortal portal({.value = 1});
//   portal.Change(2);  // SettingChanged
#ifndef CORVANE_VITREL_FAKE_PORTAL_H_
#define CORVANE_VITREL_FAKE_PORTAL_H_

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <optional>

namespace corvane::vitrel {

class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  struct Options {
    std::optional<uint> value;  // none: the setting is not found
    bool read_one = true;       // false: an older portal with Read only
  };

  explicit FakePortal(Options options);
  ~FakePortal() override;

  // Whether the service name is ours on the bus.
  bool registered() const { return registered_; }
  // Sets the value and signals it, in the namespace given.
  void Change(uint value, const QString& ns = QStringLiteral("org.freedesktop.appearance"));

 public slots:
  Q_SCRIPTABLE QDBusVariant ReadOne(const QString& ns, const QString& key);
  Q_SCRIPTABLE QDBusVariant Read(const QString& ns, const QString& key);

 private:
  bool Known(const QString& ns, const QString& key);

  Options options_;
  QString name_;
  QDBusConnection bus_;
  bool registered_ = false;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_FAKE_PORTAL_H_
