// SingleInstance: one running program per session bus. The first start
// owns the bus name (the channel's bundle id, io.mirelot.corvane or
// io.mirelot.corvane.dev) and answers ShowWindow on kPath; a second start
// finds the name taken, asks the owner to show its window and then ends.
// Without a session bus every start runs on its own.
//
//   SingleInstance instance(QDBusConnection::sessionBus(), SingleInstance::BusName());
//   connect(&instance, &SingleInstance::ShowRequested, window, &Window::Raise);
//   instance.Claim(this, [](SingleInstance::Role role) { ... });
//
// All bus traffic is asynchronous. A ShowWindow that gets no answer within
// kShowTimeout is logged and the second start ends all the same. Main
// thread only.
#ifndef CORVANE_APP_SINGLE_INSTANCE_H_
#define CORVANE_APP_SINGLE_INSTANCE_H_

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

namespace corvane::app {

class SingleInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.mirelot.corvane.App")

 public:
  enum class Role {
    kFirst,   // owns the name; the program runs
    kSecond,  // another start owns it and was asked to show its window
    kAlone,   // no bus, or the bus refused: the program runs
  };
  static constexpr const char* kPath = "/io/mirelot/corvane";
  static constexpr const char* kInterface = "io.mirelot.corvane.App";
  static constexpr std::chrono::milliseconds kShowTimeout{5000};

  // The build's channel's bundle id.
  static QString BusName();

  SingleInstance(QDBusConnection bus, QString name, QObject* parent = nullptr);
  // Stops answering ShowWindow; the name goes with the connection.
  ~SingleInstance() override;

  // Once; done runs later on the main thread unless receiver is gone.
  void Claim(QObject* receiver, std::function<void(Role role)> done);


 public Q_SLOTS:
  // The method a second start calls.
  Q_SCRIPTABLE void ShowWindow();

 Q_SIGNALS:
  void ShowRequested();

 private:
  void AskOwnerToShow(std::function<void()> done);

  QDBusConnection bus_;
  QString name_;
  bool exported_ = false;
};

}  // namespace corvane::app

#endif  // CORVANE_APP_SINGLE_INSTANCE_H_
