// Splits, closes and a restart of the built corvane, end to end: on an X
// server with a window manager, keys through XTest, the real daemon in a
// home of its own. The pane runs a program that draws a few lines once
// and never again, and writes down every size its terminal is given; the
// session's screen is read back from the host, through an attach of the
// test's own at the session's size.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/program_testing.h"
#include "app/Corvane/recording_systemctl.h"
#include "app/Corvane/x_desktop.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Tests/test_home.h"
#include "app/Vitrel/Core/surface.h"
#include "app/Vitrel/Sources/qt_event_loop.h"

using corvane::app_test::Corvane;
using corvane::app_test::kWaitMs;
using corvane::app_test::RecordingSystemctl;
using corvane::app_test::XDesktop;
using orvikclient_test::TestHome;

namespace {

struct Size {
  int cols = 0;
  int rows = 0;
  bool operator==(const Size&) const = default;
};

// The lines the pane's program draws: each fits half of the first pane.
QStringList Drawn() {
  QStringList lines;
  for (int i = 1; i <= 5; ++i) lines << QString("kept line %1: the quick brown fox jumps").arg(i);
  return lines;
}

// The pane's program: it writes its terminal's size at the start and at
// every change (rows then columns, as stty prints them), draws the lines
// and then waits for good.
constexpr const char* kPaneProgram =
    "log=$1\n"
    "trap 'stty size >>\"$log\"' WINCH\n"
    "stty size >>\"$log\"\n"
    "printf '\\033[H\\033[2J'\n"
    "i=1; while [ $i -le 5 ]; do printf 'kept line %s: the quick brown fox jumps\\n' $i; i=$((i+1)); done\n"
    "while :; do sleep 1 & wait $!; done\n";

QString Describe(const std::vector<Size>& sizes) {
  QStringList out;
  for (const Size& s : sizes) out << QString("%1x%2").arg(s.cols).arg(s.rows);
  return out.join(' ');
}

std::vector<Size> Sizes(const QString& log) {
  QFile f(log);
  std::vector<Size> sizes;
  if (!f.open(QIODevice::ReadOnly)) return sizes;
  for (const QByteArray& line : f.readAll().split('\n')) {
    QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() == 2) sizes.push_back({words[1].toInt(), words[0].toInt()});
  }
  return sizes;
}

// The session's screen as the host keeps it: rows of text, trailing blanks
// dropped, once the screen shows want (bounded); empty when it never did.
QStringList HostScreen(const std::string& session, Size size, const QString& want) {
  corvane::vitrel::QtEventLoop loop;
  corvane::vitrel::SurfaceOptions opts;
  opts.argv = {ORVIK_BIN, "attach", session};
  opts.environment = {{"ORVIK_CHANNEL", corvane::orvikclient::CurrentChannel()}};
  opts.cols = static_cast<uint16_t>(size.cols);
  opts.rows = static_cast<uint16_t>(size.rows);
  auto surface = corvane::vitrel::Surface::Start(loop, opts, {});
  if (!surface.ok()) return {};
  auto rows = [&] {
    QStringList out;
    const corvane::vt::Terminal& t = (*surface)->Terminal();
    const corvane::vt::Screen& s = t.Alternate() ? *t.Alternate() : t.Primary();
    for (int r = 0; r < s.rows(); ++r) {
      QString line;
      for (int c = 0; c < s.cols(); ++c) {
        uint32_t ch = s.At(r, c).ch;
        line += ch == corvane::vt::kBlank ? QChar(' ') : ch < 0x80 ? QChar(char(ch)) : QChar('?');
      }
      while (line.endsWith(' ')) line.chop(1);
      out << line;
    }
    return out;
  };
  bool shown = QTest::qWaitFor([&] { return rows().join('\n').contains(want); }, kWaitMs);
  QStringList screen = shown ? rows() : QStringList();
  (*surface)->Close();
  return screen;
}

// Every drawn line on a row of its own, whole and in order.
bool Kept(const QStringList& screen) {
  QStringList drawn = Drawn();
  int at = screen.indexOf(drawn.front());
  if (at < 0 || at + drawn.size() > screen.size()) return false;
  return screen.mid(at, drawn.size()) == drawn;
}

// The sessions of the home, newest last, from orvik ls.
std::vector<std::string> Sessions(const TestHome& home) {
  std::vector<std::string> ids;
  QList<QByteArray> lines = home.Orvik({"ls"}).out.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QByteArray id = lines[i].split(' ').value(0);
    if (!id.isEmpty()) ids.push_back(id.toStdString());
  }
  return ids;
}

// The terminals attached to a session, as the daemon heard from its host.
int AttachCount(const TestHome& home, const std::string& session) {
  QJsonDocument doc = QJsonDocument::fromJson(home.Orvik({"--json", "ls"}).out);
  QJsonArray all = doc.isArray() ? doc.array() : doc.object().value("sessions").toArray();
  for (const QJsonValue& v : all) {
    if (v.toObject().value("id").toString().toStdString() == session) return v.toObject().value("attaches").toInt();
  }
  return -1;
}

// The main window, brought to the front, on the screen; empty if it never
// showed.
QRect MainWindow(const XDesktop& desktop) {
  QRect window;
  (void)QTest::qWaitFor([&] {
    const QString id = desktop.Named("Corvane");
    if (id.isEmpty()) return false;
    desktop.Activate(id);
    window = desktop.Geometry(id);
    return !window.isEmpty();
  }, kWaitMs);
  return window;
}

}  // namespace

class CorvaneSplitsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A split (Ctrl+Shift+D) and the close of the new pane (Ctrl+Shift+W)
  // tell the first pane's session its new size once each, and cut none of
  // its lines; quitting and starting the program again attaches at the
  // size the pane is shown with, and the lines are still there.
  void SplitAndCloseKeepTheText() {
    XDesktop desktop;
    QVERIFY2(desktop.ok(), qPrintable(desktop.failure()));
    TestHome home;
    RecordingSystemctl systemctl;
    QString program = home.Path() + "/pane.sh";
    QString log = home.Path() + "/sizes";
    {
      QFile f(program);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(kPaneProgram);
    }

    // A project from the start, so that no welcome sheet opens; its
    // first workspace's page starts a shell, which the pane's program
    // replaces.
    QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);
    auto corvane = std::make_unique<Corvane>(QStringList{}, false, &desktop);
    QVERIFY(corvane->WaitLogged("connected to orvikd"));
    QVERIFY(QTest::qWaitFor([&] { return Sessions(home).size() == 1; }, kWaitMs));
    std::string session = Sessions(home).front();
    QVERIFY(QTest::qWaitFor([&] { return AttachCount(home, session) == 1; }, kWaitMs));
    const QRect window = MainWindow(desktop);
    QVERIFY(!window.isEmpty());
    // Into the pane, right of the sidebar.
    desktop.Click(QPoint(window.x() + window.width() * 2 / 3, window.y() + window.height() / 2));
    desktop.Type("exec sh " + program + " " + log);
    desktop.Key("Return");
    QVERIFY(QTest::qWaitFor([&] { return !Sizes(log).empty(); }, kWaitMs));
    Size first = Sizes(log).back();
    QVERIFY2(first.cols > 2 * Drawn().front().size() + 4, qPrintable(QString::number(first.cols)));
    QStringList screen = HostScreen(session, first, Drawn().back());
    QVERIFY2(Kept(screen), qPrintable(screen.join('\n')));

    desktop.Key("ctrl+shift+d");
    QVERIFY(QTest::qWaitFor([&] { return Sessions(home).size() == 2; }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return Sizes(log).back().cols < first.cols; }, kWaitMs));
    Size split = Sizes(log).back();
    QVERIFY2(std::abs(split.cols - first.cols / 2) <= 2, qPrintable(QString::number(split.cols)));
    QCOMPARE(split.rows, first.rows);
    screen = HostScreen(session, split, Drawn().back());
    QVERIFY2(Kept(screen), qPrintable(screen.join('\n')));

    // The new pane has the focus: its tab closes, and with it the split.
    std::string added = Sessions(home).back();
    QVERIFY(QTest::qWaitFor([&] { return AttachCount(home, added) == 1; }, kWaitMs));
    desktop.Key("ctrl+shift+w");
    QVERIFY(QTest::qWaitFor([&] { return Sizes(log).back() == first; }, kWaitMs));
    screen = HostScreen(session, first, Drawn().back());
    QVERIFY2(Kept(screen), qPrintable(screen.join('\n')));
    QVERIFY2(Sizes(log) == (std::vector<Size>{first, split, first}), qPrintable(Describe(Sizes(log))));

    // A new start attaches once more, at the size of the pane it shows,
    // also when it starts several panes at once (the first ones' attach
    // would read its size while the rest are made).
    for (int i = 0; i < 4; ++i) {
      TestHome::Ran run = home.Orvik({"run", "-d", "--ws", "repo/checkout", "--", "sleep", "1000"});
      QVERIFY2(run.code == 0, run.err.constData());
    }
    QVERIFY(QTest::qWaitFor([&] { return Sessions(home).size() == 5; }, kWaitMs));
    for (const std::string& id : Sessions(home)) {
      QVERIFY(QTest::qWaitFor([&] { return AttachCount(home, id) == 1; }, kWaitMs));
    }
    QVERIFY(::kill(static_cast<pid_t>(corvane->pid()), SIGTERM) == 0);
    QCOMPARE(corvane->WaitEnded(), 0);
    corvane = std::make_unique<Corvane>(QStringList{}, false, &desktop);
    QVERIFY(corvane->WaitLogged("connected to orvikd"));
    for (const std::string& id : Sessions(home)) {
      QVERIFY(QTest::qWaitFor([&] { return AttachCount(home, id) == 1; }, kWaitMs));
    }
    // Attached (the host has replayed to it): any size it was told on the
    // way is in the log by now.
    screen = HostScreen(session, Sizes(log).back(), Drawn().back());
    QVERIFY2(Kept(screen), qPrintable(screen.join('\n')));
    QVERIFY2(Sizes(log) == (std::vector<Size>{first, split, first}), qPrintable(Describe(Sizes(log))));
  }
  // Keys typed into a new pane before its attach is up reach its session
  // in order: the second attach of the run is held until the keys are
  // typed (the orvik beside the program waits on a pipe for it), and the
  // line typed writes the session it ran in. (No Ctrl+C among them: the
  // session's shell starts with this attach, and a shell given Ctrl+C in
  // its first milliseconds dies of it. The surface test sends one.)
  void KeysBeforeTheAttachReachTheSession() {
    XDesktop desktop;
    QVERIFY(desktop.ok());
    TestHome home;
    RecordingSystemctl systemctl;
    QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);
    QString bin = home.Path() + "/bin";
    QString attaches = home.Path() + "/attaches";
    QString hold = home.Path() + "/hold";
    QVERIFY(QDir().mkpath(bin));
    // The program finds orvik beside itself: a link of its own, or a copy.
    QVERIFY(::link(CORVANE_BIN, qPrintable(bin + "/corvane")) == 0 || QFile::copy(CORVANE_BIN, bin + "/corvane"));
    QVERIFY(::mkfifo(qPrintable(hold), 0600) == 0);
    {
      QFile f(bin + "/orvik");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QString("#!/bin/sh\n"
                      "if [ \"$1\" = attach ]; then\n"
                      "  echo \"$2\" >>'%1'\n"
                      "  [ \"$(wc -l <'%1')\" != 2 ] || read go <'%2'\n"
                      "fi\n"
                      "exec '%3' \"$@\"\n")
                  .arg(attaches, hold, ORVIK_BIN)
                  .toUtf8());
      QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
    }
    auto corvane = std::make_unique<Corvane>(QStringList{}, false, &desktop, bin + "/corvane");
    QVERIFY(corvane->WaitLogged("connected to orvikd"));
    QVERIFY(QTest::qWaitFor([&] { return Sessions(home).size() == 1; }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return AttachCount(home, Sessions(home).front()) == 1; }, kWaitMs));
    const QRect window = MainWindow(desktop);
    QVERIFY(!window.isEmpty());
    desktop.Click(QPoint(window.x() + window.width() * 2 / 3, window.y() + window.height() / 2));

    desktop.Key("ctrl+shift+d");
    auto started = [&] {
      QFile f(attaches);
      return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n').value(1).toStdString() : std::string();
    };
    QVERIFY(QTest::qWaitFor([&] { return !started().empty(); }, kWaitMs));
    std::string added = started();
    QString typed = home.Path() + "/typed";
    desktop.Type("echo \"$ORVIK_SESSION\" >>" + typed);
    desktop.Key("Return");
    QCOMPARE(AttachCount(home, added), 0);
    // Without a reader (the held attach ended) the open fails.
    int go = ::open(qPrintable(hold), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY2(go >= 0, "the new pane's attach ended before it was up");
    QCOMPARE(::write(go, "go\n", 3), 3);
    ::close(go);
    auto written = [&] {
      QFile f(typed);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QVERIFY(QTest::qWaitFor([&] { return !written().isEmpty(); }, kWaitMs));
    QCOMPARE(written(), QByteArray::fromStdString(added + "\n"));
    QCOMPARE(AttachCount(home, added), 1);
  }
};

QTEST_GUILESS_MAIN(CorvaneSplitsTest)
#include "corvane_splits_test.moc"
