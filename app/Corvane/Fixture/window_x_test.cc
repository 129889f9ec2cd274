// The main window of corvane-fixture on an X server with openbox, driven
// through the server as a user would: XTest keys and clicks, the
// clipboard read by another client, windows read back from the server.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <map>

#include "app/Corvane/x_desktop.h"

using corvane::app_test::XDesktop;

namespace {


// Three projects; w-parser with two sessions, w-login with none.
constexpr const char* kState = R"({
  "projects": [{"id": "p", "name": "corvane", "path": "/tmp/corvane-src", "position": 0},
               {"id": "q", "name": "website", "path": "/tmp/website-src", "position": 1, "isGit": true},
               {"id": "o", "name": "infra", "path": "/tmp/infra-src", "position": 2}],
  "workspaces": [
    {"id": "w-parser", "projectId": "p", "name": "parser", "title": "parser rewrite", "branch": "parser",
     "path": "/tmp/corvane-src/parser", "kind": "WORKSPACE_KIND_WORKTREE", "createdAt": "2026-11-01T10:00:00Z"},
    {"id": "w-login", "projectId": "p", "name": "login", "title": "fix login", "branch": "fix-login",
     "path": "/tmp/corvane-src/login", "kind": "WORKSPACE_KIND_WORKTREE", "createdAt": "2026-11-02T10:00:00Z"},
    {"id": "w-docs", "projectId": "q", "name": "docs", "title": "docs refresh", "branch": "docs",
     "path": "/tmp/website-src/docs", "kind": "WORKSPACE_KIND_WORKTREE", "createdAt": "2026-11-03T10:00:00Z"},
    {"id": "w-dns", "projectId": "o", "name": "dns", "branch": "dns", "path": "/tmp/infra-src/dns",
     "kind": "WORKSPACE_KIND_WORKTREE", "createdAt": "2026-11-07T10:00:00Z"}
  ],
  "sessions": [
    {"id": "s-agent", "workspaceId": "w-parser", "role": "SESSION_ROLE_AGENT", "agentKind": "claude",
     "status": "SESSION_STATUS_IDLE", "title": "claude", "createdAt": "2026-11-01T10:00:00Z"},
    {"id": "s-shell", "workspaceId": "w-parser", "role": "SESSION_ROLE_SHELL", "status": "SESSION_STATUS_IDLE",
     "title": "shell", "createdAt": "2026-11-01T11:00:00Z"}
  ]
})";

// corvane-fixture on the desktop with --trace, and what it printed.
class Fixture {
 public:
  Fixture(const XDesktop& desktop, const QTemporaryDir& home, const QByteArray& state, const QStringList& extra = {})
      : calls_(home.path() + "/calls.jsonl") {
    QFile::remove(calls_);
    QFile file(home.path() + "/state.json");
    if (file.open(QIODevice::WriteOnly)) file.write(state);
    file.close();
    QProcessEnvironment env = desktop.Environment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    process_.setProcessEnvironment(env);
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] {
      const QByteArray bytes = process_.readAllStandardError();
      log_ += QString::fromUtf8(bytes);
    });
    process_.start(FIXTURE_BIN, QStringList{file.fileName(), "--call-log", calls_, "--trace"} + extra);
  }
  ~Fixture() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(10000);
  }
  qint64 pid() const { return process_.processId(); }
  const QString& log() const { return log_; }

  // The last selection traced ("-" for none), empty before the first.
  QString Selected() const {
    const qsizetype at = log_.lastIndexOf("corvane-fixture: selected ");
    if (at < 0) return {};
    return log_.mid(at).section('\n', 0, 0).section(' ', 2);
  }
  // The sidebar's items as last traced: key to the middle of its row on
  // the screen.
  std::map<QString, QPoint> Rows() const {
    std::map<QString, QPoint> rows;
    const qsizetype at = log_.lastIndexOf("corvane-fixture: rows");
    if (at < 0) return rows;
    static const QRegularExpression item(" ([^ @]+)@(-?\\d+),(-?\\d+)");
    const QString line = log_.mid(at).section('\n', 0, 0);
    for (auto m = item.globalMatch(line); m.hasNext();) {
      QRegularExpressionMatch one = m.next();
      rows[one.captured(1)] = QPoint(one.captured(2).toInt(), one.captured(3).toInt());
    }
    return rows;
  }
  // The daemon requests logged so far, one JSON line each.
  QStringList Calls() const {
    QFile file(calls_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QString calls_;
  QProcess process_;
  QString log_;
};

// The windows of pid that are not menus or tooltips.
QStringList Windows(const XDesktop& desktop, qint64 pid) {
  QStringList out;
  for (const QString& id : desktop.Windows(pid)) {
    const QString type = desktop.Property(id, "_NET_WM_WINDOW_TYPE");
    if (type.contains("POPUP_MENU") || type.contains("DROPDOWN") || type.contains("TOOLTIP")) continue;
    out << id;
  }
  return out;
}

}  // namespace

class WindowXTest : public QObject {
  Q_OBJECT

 private:
  XDesktop desktop_;
  QTemporaryDir home_;

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(desktop_.ok(), qPrintable(desktop_.failure())); }

  // Every entry of the row menu, the session row menu and the project
  // header menu, chosen by mouse (the first entries) or by keyboard, does
  // what it says; a right click changes no selection.
  void SidebarMenusAct() {
    Fixture fixture(desktop_, home_, kState, {"--select", "w-parser"});
    QVERIFY(desktop_.WaitFor([&] { return Windows(desktop_, fixture.pid()).size() == 1; }));
    QVERIFY(desktop_.WaitFor([&] { return fixture.Selected() == "w-parser" && fixture.Rows().count("w-parser/s-shell"); }));
    const QString main = Windows(desktop_, fixture.pid()).first();
    desktop_.Activate(main);

    struct Entry {
      QString row;     // the sidebar item right-clicked
      QString text;    // for the failure message
      int downs;       // Down presses to reach it; 0: clicked as the first entry
      std::function<bool()> done;
      bool dialog;     // opens a window, closed again by Escape
    };
    auto called = [&](const QString& method, const QString& part) {
      return [&fixture, method, part] {
        for (const QString& line : fixture.Calls()) {
          if (line.contains(method) && line.contains(part)) return true;
        }
        return false;
      };
    };
    auto clipboard = [&](const QString& text) { return [this, text] { return desktop_.Clipboard() == text; }; };
    auto rows_without = [&](const QString& key) { return [&fixture, key] { return !fixture.Rows().count(key); }; };
    auto rows_with = [&](const QString& key) { return [&fixture, key] { return fixture.Rows().count(key) != 0; }; };
    auto opened = [&] { return [&] { return Windows(desktop_, fixture.pid()).size() == 2; }; };
    const std::vector<Entry> entries = {
        {"w-parser", "Pin", 0, called("UpdateWorkspace", "\"pinned\":true"), false},
        {"w-parser", "Rename\u2026", 3, opened(), true},
        {"w-parser", "Delete\u2026", 5, opened(), true},
        {"w-parser", "Copy Path", 6, clipboard("/tmp/corvane-src/parser"), false},
        {"w-parser/s-shell", "Hide Sessions (session row)", 4, rows_without("w-parser/s-shell"), false},
        {"w-parser", "Show Sessions", 4, rows_with("w-parser/s-shell"), false},
        {"w-parser", "Hide Sessions", 4, rows_without("w-parser/s-shell"), false},
        {"w-login", "Reveal in Sidebar", 6, [&] { return fixture.Selected() == "w-login"; }, false},
        // The sessions may ask to be stopped first. Archiving the selected
        // workspace selects another, so it comes when w-parser is not.
        {"w-parser", "Archive", 2, [&] { return called("UpdateWorkspace", "archived")() || opened()(); }, false},
        {"project:q", "New Workspace", 0, [&] {
           return called("CreateWorkspace", "")() || Windows(desktop_, fixture.pid()).size() == 2;
         }, false},
        {"project:q", "Project Settings\u2026", 2, opened(), true},
        {"project:q", "Move Up", 3, called("MoveProject", "{\"id\":\"q\",\"beforeId\":\"p\"}"), false},
        {"project:q", "Move Down", 4, called("MoveProject", "{\"id\":\"q\"}"), false},
        {"project:q", "Copy Path", 5, clipboard("/tmp/website-src"), false},
        {"project:q", "Remove Project\u2026", 6, opened(), true},
    };
    for (const Entry& e : entries) {
      const QString what = e.row + ": " + e.text;
      const std::map<QString, QPoint> rows = fixture.Rows();
      QVERIFY2(rows.count(e.row), qPrintable(what + " not in the sidebar: " + fixture.log()));
      const QPoint at = rows.at(e.row);
      const QString selected = fixture.Selected();
      // The menu is the window the click brings; a tooltip of the row may
      // be up before it.
      const QStringList before = desktop_.Windows(fixture.pid());
      desktop_.Click(at, 3);
      QString menu;
      QVERIFY2(desktop_.WaitFor([&] {
        for (const QString& id : desktop_.Windows(fixture.pid())) {
          if (!before.contains(id)) menu = id;
        }
        return !menu.isEmpty();
      }),
               qPrintable(what + ": no menu"));
      if (e.downs == 0) {
        // The first entry: the top of the menu, past its frame.
        // Where the menu settled: it is mapped, then placed.
        QRect r;
        QVERIFY(desktop_.WaitFor([&] {
          const QRect now = desktop_.Geometry(menu);
          const bool settled = now.isValid() && now == r;
          r = now;
          QTest::qWait(100);
          return settled;
        }));
        const QPoint first = r.topLeft() + QPoint(40, 14);
        // On a loaded machine the menu can miss a click that comes before
        // it follows the pointer: click again while it is still open.
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
          if (attempt > 0 && desktop_.Windows(fixture.pid()).size() != 2) break;
          desktop_.Run("xdotool", {"mousemove", "--sync", QString::number(first.x()), QString::number(first.y())});
          QTest::qWait(300);
          desktop_.Run("xdotool", {"mousedown", "1"});
          QTest::qWait(100);
          desktop_.Run("xdotool", {"mouseup", "1"});
          done = desktop_.WaitFor(e.done, 5000);
        }
      } else {
        for (int i = 0; i < e.downs; ++i) desktop_.Key("Down");
        desktop_.Key("Return");
      }
      QVERIFY2(desktop_.WaitFor(e.done), qPrintable(what + ": no effect"));
      // Hiding the sessions moves a selected session row to its workspace.
      if (e.text != "Reveal in Sidebar" && !e.text.contains("Sessions")) {
        QVERIFY2(fixture.Selected() == selected, qPrintable(what + ": selection " + fixture.Selected()));
      }
      if (e.dialog) {
        desktop_.Key("Escape");
        QVERIFY2(desktop_.WaitFor([&] { return Windows(desktop_, fixture.pid()).size() == 1; }),
                 qPrintable(what + ": not closed"));
      }
      // A sheet of the quick-create path closes by itself or by Escape.
      if (Windows(desktop_, fixture.pid()).size() > 1) desktop_.Key("Escape");
      QVERIFY(desktop_.WaitFor([&] { return desktop_.Windows(fixture.pid()).size() == 1; }));
    }
  }

  // A sheet is modal to the main window, placed over it and titled by
  // what it is.
  void SheetsBelongToTheMainWindow() {
    Fixture fixture(desktop_, home_, kState, {"--select", "w-parser"});
    QVERIFY(desktop_.WaitFor([&] { return Windows(desktop_, fixture.pid()).size() == 1 && fixture.Rows().count("project:q"); }));
    const QString main = Windows(desktop_, fixture.pid()).first();
    desktop_.Activate(main);
    desktop_.Click(fixture.Rows().at("project:q"), 3);
    QVERIFY(desktop_.WaitFor([&] { return desktop_.Windows(fixture.pid()).size() == 2; }));
    desktop_.Key("Down");
    desktop_.Key("Down");
    desktop_.Key("Return");
    QString sheet;
    QVERIFY(desktop_.WaitFor([&] {
      const QStringList ids = Windows(desktop_, fixture.pid());
      sheet = ids.size() == 2 ? (ids[0] == main ? ids[1] : ids[0]) : QString();
      return !sheet.isEmpty() && desktop_.Active() == sheet;
    }));
    QCOMPARE(desktop_.Title(sheet), QString("Project Settings for website"));
    QVERIFY2(desktop_.Property(sheet, "_NET_WM_STATE").contains("_NET_WM_STATE_MODAL"),
             qPrintable(desktop_.Property(sheet, "_NET_WM_STATE")));
    const QString transient = desktop_.Property(sheet, "WM_TRANSIENT_FOR");
    QVERIFY2(transient.contains(QString("0x%1").arg(main.toULongLong(), 0, 16)), qPrintable(transient));
    const QRect over = desktop_.Geometry(main);
    const QRect placed = desktop_.Geometry(sheet);
    QVERIFY2(over.contains(placed.topLeft()) && std::abs(placed.center().x() - over.center().x()) <= 4,
             qPrintable(QString("%1,%2 %3x%4 over %5,%6 %7x%8")
                            .arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())
                            .arg(over.x()).arg(over.y()).arg(over.width()).arg(over.height())));
    desktop_.Key("Escape");
    QVERIFY(desktop_.WaitFor([&] { return Windows(desktop_, fixture.pid()).size() == 1; }));
  }

  // The sidebar hidden and shown again by its chord comes back at its
  // width, and the width is what the next start finds.
  void SidebarKeepsItsWidth() {
    const QString conf = home_.path() + "/config/corvane/corvane.conf";
    QDir().mkpath(home_.path() + "/config/corvane");
    {
      QSettings settings(conf, QSettings::IniFormat);
      settings.setValue("MainSplit", QVariantList{310, 890, 0});
    }
    auto saved = [&] {
      QSettings settings(conf, QSettings::IniFormat);
      return settings.value("MainSplit").toList().value(0).toInt();
    };
    Fixture fixture(desktop_, home_, kState, {"--select", "w-parser"});
    QVERIFY(desktop_.WaitFor([&] { return Windows(desktop_, fixture.pid()).size() == 1 && !fixture.Rows().empty(); }));
    desktop_.Activate(Windows(desktop_, fixture.pid()).first());
    desktop_.Key("ctrl+shift+bracketleft");
    QVERIFY(desktop_.WaitFor([&] { return saved() == 0; }));
    desktop_.Key("ctrl+shift+bracketleft");
    QVERIFY2(desktop_.WaitFor([&] { return saved() == 310; }, 5000), qPrintable(QString::number(saved())));
  }

  // The toolbar's changed lines are drawn as the sidebar row draws them:
  // added in green, removed in red, at the row's small size.
  void ToolbarDiffAsTheSidebarDrawsIt() {
    constexpr const char* kDiffs = R"({
      "projects": [{"id": "p", "name": "corvane", "path": "/tmp/corvane-src", "position": 0, "isGit": true}],
      "workspaces": [
        {"id": "w-a", "projectId": "p", "name": "a", "title": "parser rewrite", "branch": "a", "path": "/tmp/a",
         "kind": "WORKSPACE_KIND_WORKTREE", "createdAt": "2026-11-01T10:00:00Z", "diff": {"files": 2, "added": 4}},
        {"id": "w-b", "projectId": "p", "name": "b", "title": "other", "branch": "b", "path": "/tmp/b",
         "kind": "WORKSPACE_KIND_WORKTREE", "createdAt": "2026-11-02T10:00:00Z", "diff": {"files": 2, "added": 4}}
      ]
    })";
    const QString shot = home_.path() + "/diff.png";
    QFile::remove(shot);
    Fixture fixture(desktop_, home_, kDiffs, {"--select", "w-a", "--shot", shot});
    QVERIFY(desktop_.WaitFor([&] { return QImage(shot).width() > 0; }, 15000));
    const QImage image(shot);
    // How many pixel rows a colour spans in a band of the picture.
    auto rows = [&](int x0, int x1, int y0, int y1, const std::function<bool(QColor)>& of) {
      int top = -1, bottom = -1;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          if (!of(image.pixelColor(x, y))) continue;
          if (top < 0) top = y;
          bottom = y;
        }
      }
      return top < 0 ? 0 : bottom - top + 1;
    };
    auto green = [](QColor c) { return c.green() > c.red() + 50 && c.green() > c.blue() + 20; };
    auto red = [](QColor c) { return c.red() > c.green() + 80 && c.red() > c.blue() + 60; };
    const int toolbar = 60;  // below the menu bar, above the sidebar's first section
    const int half = image.width() / 2;
    const int toolbar_green = rows(half, image.width(), 0, toolbar, green);
    const int row_green = rows(0, half / 2, toolbar, image.height() / 2, green);
    QVERIFY2(toolbar_green > 0, "no green in the toolbar");
    QVERIFY(rows(half, image.width(), 0, toolbar, red) > 0);
    QVERIFY(row_green > 0);
    QVERIFY2(std::abs(toolbar_green - row_green) <= 1,
             qPrintable(QString("toolbar %1 rows high, sidebar %2").arg(toolbar_green).arg(row_green)));
  }
};

QTEST_GUILESS_MAIN(WindowXTest)
#include "window_x_test.moc"
