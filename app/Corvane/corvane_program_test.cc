// The built corvane as the build lays it out (the orvik beside it, no path
// given), in a home folder of its own on a private session bus, with a
// recording systemctl first on PATH.
#include <signal.h>

#include <cstdlib>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QProcess>
#include <QTest>

#include "app/Corvane/daemon_unit.h"
#include "app/Corvane/program_testing.h"
#include "app/Corvane/recording_systemctl.h"
#include "app/Corvane/x_desktop.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::app::DaemonUnit;
using corvane::app_test::Corvane;
using corvane::app_test::kWaitMs;
using corvane::app_test::RecordingSystemctl;
using corvane::app_test::XDesktop;
using orvikclient_test::TestHome;

// frame's centre within tolerance pixels of the screen's.
bool Centred(const XDesktop& desktop, const QRect& frame, int tolerance) {
  const QPoint c = frame.center();
  return frame.isValid() && std::abs(c.x() - desktop.Screen().width() / 2) <= tolerance &&
         std::abs(c.y() - desktop.Screen().height() / 2) <= tolerance;
}

class CorvaneProgramTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // It writes a unit for the orvik beside it, starts the daemon and
  // connects; SIGTERM quits it even with the daemon stopped, and the
  // daemon's session is still there afterwards.
  void RunsAndQuits() {
    TestHome home;
    RecordingSystemctl systemctl;
    Corvane corvane;
    QVERIFY(corvane.WaitLogged("connected to orvikd"));
    QString orvik = QFileInfo(CORVANE_BIN).absolutePath() + "/orvik";
    QFile unit(DaemonUnit::Path());
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QVERIFY(unit.readAll().contains(("ExecStart=\"" + orvik + "\" daemon\n").toUtf8()));
    QCOMPARE(systemctl.Count("daemon-reload"), 1);

    QString repo = home.InitRepo("repo");
    QCOMPARE(home.Orvik({"project", "add", repo}).code, 0);
    TestHome::Ran run = home.Orvik({"run", "-d", "--ws", "repo/checkout", "--", "sleep", "1000"});
    QVERIFY2(run.code == 0, run.err.constData());
    QList<QByteArray> listed = home.Orvik({"ls"}).out.split('\n');
    QVERIFY(listed.size() > 1);
    QByteArray session = listed[1].split(' ').value(0);
    QVERIFY(!session.isEmpty());

    pid_t daemon = static_cast<pid_t>(home.DaemonPid());
    QVERIFY(daemon > 1);
    QVERIFY(TestHome::Stop(daemon));
    QVERIFY(::kill(static_cast<pid_t>(corvane.pid()), SIGTERM) == 0);
    int code = corvane.WaitEnded();
    QVERIFY(::kill(daemon, SIGCONT) == 0);
    QCOMPARE(code, 0);
    TestHome::Ran after = home.Orvik({"ls"});
    QCOMPARE(after.code, 0);
    QVERIFY2(after.out.contains(session + "  "), after.out.constData());
  }

  // The main window as the program opens it with the real daemon: 1200 x
  // 800 centred on the screen, the inspector collapsed, the daemon's first
  // workspace shown with a shell of its own; the next run keeps
  // the dividers and the inspector as the user left them, and opens at the
  // same size and place again.
  void OpensAndRestoresTheMainWindow() {
    XDesktop desktop(/*window_manager=*/false);
    QVERIFY2(desktop.ok(), qPrintable(desktop.failure()));
    TestHome home;
    RecordingSystemctl systemctl;
    auto centred = [&] {
      const QString id = desktop.Named("Corvane");
      return !id.isEmpty() && desktop.Geometry(id) == QRect(360, 200, 1200, 800);
    };
    {
      Corvane corvane({}, false, &desktop);
      QVERIFY(corvane.WaitLogged("connected to orvikd"));
      QVERIFY(corvane.WaitLogged("main window 1200x800, columns "));
      QVERIFY2(corvane.log.contains("inspector collapsed"), qPrintable(corvane.log));
      QVERIFY(QTest::qWaitFor(centred, kWaitMs));
      // The daemon's first workspace is selected and shown: the page starts
      // the shell of its empty layout.
      QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);
      QVERIFY(QTest::qWaitFor([&] { return home.Orvik({"ls"}).out.split('\n').size() > 2; }, kWaitMs));
      QVERIFY(::kill(static_cast<pid_t>(corvane.pid()), SIGTERM) == 0);
      QCOMPARE(corvane.WaitEnded(), 0);
    }
    // As if the user had dragged the dividers and opened the inspector.
    {
      QSettings settings(home.Path() + "/config/corvane/corvane.conf", QSettings::IniFormat);
      settings.setValue("MainSplit", QVariantList{333, 577, 290});
      settings.setValue("InspectorOpen", true);
    }
    Corvane again({}, false, &desktop);
    QVERIFY(again.WaitLogged(", inspector open"));
    QRegularExpressionMatch m =
        QRegularExpression("main window 1200x800, columns (\\d+) (\\d+) (\\d+)").match(again.log);
    QVERIFY2(m.hasMatch(), qPrintable(again.log));
    // The splitter's handles take a few pixels of the 1200.
    QVERIFY2(std::abs(m.captured(1).toInt() - 333) <= 8 && std::abs(m.captured(3).toInt() - 290) <= 8,
             qPrintable(m.captured(0)));
    QVERIFY(QTest::qWaitFor(centred, kWaitMs));
  }

  // Under openbox, as under a bare server, every launch opens the main
  // window at 1200 x 800 with its frame centred on the screen: the next
  // start finds the frame where the first left it, not a title bar lower.
  void CentresTheMainWindowWithItsFrame() {
    XDesktop desktop;
    QVERIFY(desktop.ok());
    TestHome home;
    RecordingSystemctl systemctl;
    QSettings(home.Path() + "/config/corvane/corvane.conf", QSettings::IniFormat).setValue("WelcomeSeen", true);
    QRect first;
    for (int run = 0; run < 2; ++run) {
      Corvane corvane({}, false, &desktop);
      QVERIFY(corvane.WaitLogged("connected to orvikd"));
      QRect frame;
      QString id;
      // Placed once the window manager has framed it.
      QVERIFY2(desktop.WaitFor([&] {
        id = desktop.Named("Corvane");
        frame = id.isEmpty() ? QRect() : desktop.Frame(id);
        return !id.isEmpty() && desktop.Geometry(id).size() == QSize(1200, 800) && Centred(desktop, frame, 1);
      }), qPrintable(desktop.Property(id, "_NET_FRAME_EXTENTS") + " " + desktop.Run("xwininfo", {"-id", id})));
      if (run == 0) first = frame;
      QCOMPARE(frame, first);
      QVERIFY(::kill(static_cast<pid_t>(corvane.pid()), SIGTERM) == 0);
      QCOMPARE(corvane.WaitEnded(), 0);
    }
  }

  // Under openbox: the settings, usage and About windows open centred on
  // the screen, frames included, and each one's command brings it back
  // key and in front when it was minimised, on another desktop or already
  // shown. About is chosen from the menu bar's first menu by mouse.
  void BringsItsWindowsToTheFront() {
    XDesktop desktop;
    QVERIFY2(desktop.ok(), qPrintable(desktop.failure()));
    TestHome home;
    RecordingSystemctl systemctl;
    QSettings(home.Path() + "/config/corvane/corvane.conf", QSettings::IniFormat).setValue("WelcomeSeen", true);
    Corvane corvane({}, false, &desktop);
    QVERIFY(corvane.WaitLogged("connected to orvikd"));
    QString main;
    QVERIFY2(desktop.WaitFor([&] {
      main = desktop.Named("Corvane");
      return !main.isEmpty() && desktop.Active() == main;
    }), qPrintable(main + " " + desktop.Active() + " " + desktop.Title(desktop.Active())));
    // Corvane ▸ About Corvane: a click on the bar's first title opens the
    // menu, a window the window manager does not frame (Qt names it a
    // drop-down menu only the first time it makes it); its first entry
    // lies past the menu's frame.
    auto about = [&] {
      desktop.Click(desktop.Geometry(main).topLeft() + QPoint(20, 10));
      QString menu;
      QVERIFY2(desktop.WaitFor([&] {
        for (const QString& id : desktop.Windows(corvane.pid())) {
          if (desktop.Run("xwininfo", {"-id", id}).contains("Override Redirect State: yes")) menu = id;
        }
        return !menu.isEmpty();
      }), qPrintable("no menu; active " + desktop.Title(desktop.Active())));
      const QPoint first = desktop.Settled(menu).topLeft() + QPoint(40, 14);
      // A loaded machine's menu can miss a click that comes before it
      // follows the pointer: click again while it is still open.
      for (int attempt = 0; attempt < 3 && desktop.Windows(corvane.pid()).contains(menu); ++attempt) {
        desktop.Click(first);
        desktop.WaitFor([&] { return !desktop.Windows(corvane.pid()).contains(menu); }, 5000);
      }
    };
    struct Window {
      QString title;
      std::function<void()> command;
      QString logged;  // the line corvane logs for the command, if any
    };
    const std::vector<Window> windows = {
        {"General", [&] { desktop.Key("ctrl+shift+comma"); }, "command settings"},
        {"Usage", [&] {
           desktop.Key("ctrl+alt+shift+p");
           desktop.Type("Usage");
           desktop.Key("Return");
         }, "command showUsage"},
        {"About Corvane", about, ""},
    };
    // On a loaded machine, keys sent just after a window left for another
    // desktop are now and then lost before corvane sees them (its log shows
    // no command): those are sent again. A command corvane took and did
    // not act on still fails below.
    auto ask = [&](const Window& w) {
      const qsizetype before = corvane.log.count(w.logged);
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
          qWarning("%s: keys lost, sent again", qPrintable(w.title));
          desktop.Key("Escape");
          desktop.Activate(main);
        }
        w.command();
        if (w.logged.isEmpty() || desktop.WaitFor([&] { return corvane.log.count(w.logged) > before; }, 5000)) return;
      }
    };
    for (const Window& w : windows) {
      desktop.Activate(main);
      ask(w);
      QString id;
      QVERIFY2(desktop.WaitFor([&] {
        id = desktop.Named(w.title);
        return !id.isEmpty() && desktop.Active() == id;
      }), qPrintable(w.title + " not shown; windows: " + [&] {
        QStringList names;
        for (const QString& one : desktop.Windows(corvane.pid())) names << desktop.Title(one);
        return names.join(", ");
      }()));
      // Its frame: the window manager's decorations around it.
      QVERIFY2(desktop.WaitFor([&] { return Centred(desktop, desktop.Frame(id), 2); }),
               qPrintable(w.title + " not centred: " + desktop.Property(id, "_NET_FRAME_EXTENTS") + " " +
                          desktop.Run("xwininfo", {"-id", id})));

      // Minimised, then asked for from the main window.
      desktop.Minimize(id);
      QVERIFY(desktop.WaitFor([&] { return desktop.Iconic(id); }));
      desktop.Activate(main);
      ask(w);
      QVERIFY2(desktop.WaitFor([&] { return !desktop.Iconic(id) && desktop.Active() == id; }),
               qPrintable(w.title + " stayed minimised"));

      // On another desktop.
      desktop.Run("xdotool", {"set_desktop_for_window", id, "1"});
      // The window manager takes the focus from it after the move: until
      // then, an activation can be undone.
      QVERIFY(desktop.WaitFor([&] { return desktop.DesktopOf(id) == 1 && desktop.Active() != id; }));
      desktop.Activate(main);
      ask(w);
      QVERIFY2(desktop.WaitFor([&] { return desktop.Active() == id && desktop.DesktopOf(id) == desktop.Desktop(); }),
               qPrintable(w.title + " not brought from its desktop: active " + desktop.Title(desktop.Active()) +
                          ", on desktop " + QString::number(desktop.DesktopOf(id)) + " of " +
                          QString::number(desktop.Desktop()) + (desktop.Iconic(id) ? ", iconic" : "")));
      desktop.SetDesktop(0);
      desktop.Run("xdotool", {"set_desktop_for_window", id, "0"});

      // Already shown: the same window again, key.
      desktop.Activate(main);
      ask(w);
      QVERIFY(desktop.WaitFor([&] { return desktop.Active() == id; }));
      QCOMPARE(desktop.Named(w.title), id);
      desktop.Key("Escape");
    }
  }

  // --unregister: the unit goes with one reload; no daemon, no window,
  // and no display needed.
  void Unregisters() {
    TestHome home;
    RecordingSystemctl systemctl;
    QDir().mkpath(QFileInfo(DaemonUnit::Path()).path());
    QFile unit(DaemonUnit::Path());
    QVERIFY(unit.open(QIODevice::WriteOnly));
    unit.close();
    Corvane corvane({"--unregister"}, /*headless=*/true);
    QCOMPARE(corvane.WaitEnded(), 0);
    QVERIFY(!QFile::exists(DaemonUnit::Path()));
    QCOMPARE(systemctl.Runs(), QStringList{"--user daemon-reload"});
    QCOMPARE(home.DaemonPid(), 0);
  }
};

QTEST_GUILESS_MAIN(CorvaneProgramTest)
#include "corvane_program_test.moc"
