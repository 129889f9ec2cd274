// The Exec line and the entry as the format gives them (tables), the
// setting lists, and the menu's list built from a temporary XDG data home
// and data folder of desktop files; opening starts a stub entry that
// records its arguments.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/OpenIn/desktop_apps.h"
#include "app/Corvane/OpenIn/desktop_entry.h"
#include "app/Corvane/OpenIn/open_in.h"

using namespace corvane::openin;
using Ids = std::vector<std::string>;

// QTest keeps table cells as QVariant, so the vector type that SettingLists fetches is declared as
// a metatype; the macro has to stand outside every namespace.
Q_DECLARE_METATYPE(Ids)

namespace {

// The wait for the stub ends as soon as its file appears, so the length of this limit is felt only
// when the test fails.
constexpr int kWaitMs = 60000;

// Creates missing parent folders first, so callers can name files in any order. The file is closed
// before its mode changes, because Linux refuses to execute a file that is still open for writing.
void Write(const QString& path, const QByteArray& text, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
  f.close();
  if (executable) f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// extra lands after the Exec line in the same group, so it has to be whole lines such as
// "Hidden=true\n".
QByteArray Entry(const QByteArray& name, const QByteArray& exec, const QByteArray& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

std::vector<std::string> Names(const std::vector<OpenInApp>& apps) {
  std::vector<std::string> names;
  for (const OpenInApp& a : apps) names.push_back(a.name);
  return names;
}

}  // namespace

// QTest runs each private slot as a test and calls the slot of the same name with _data first to
// fill its table; ExecLine then runs once per row.
class OpenInTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Every row is expanded for the folder "/w s" and the entry that ExecLine sets up. The folder
  // and the entry's name both contain a space, so a value that was split after expansion would
  // show up as an extra argument.
  void ExecLine_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("argv");  // empty: unusable
    QTest::newRow("files") << "code --new-window %F" << QStringList{"code", "--new-window", "/w s"};
    QTest::newRow("one file") << "zed %f" << QStringList{"zed", "/w s"};
    // A URL code gives the folder as a file URL, with its space percent-encoded, where a file code
    // gives the plain path.
    QTest::newRow("url") << "subl %U" << QStringList{"subl", "file:///w%20s"};
    QTest::newRow("no code: folder last") << "idea.sh" << QStringList{"idea.sh", "/w s"};
    QTest::newRow("inline") << "e --dir=%f" << QStringList{"e", "--dir=/w s"};
    // One code can give two arguments: %i becomes "--icon" and the icon's name. %c is the entry's
    // name, kept whole in spite of its space, and %k the path of the desktop file.
    QTest::newRow("icon, name, path") << "e %i %c %k %f"
                                      << QStringList{"e", "--icon", "ic", "Ed it", "/a.desktop", "/w s"};
    QTest::newRow("deprecated removed") << "e %d %D %n %N %v %m %F" << QStringList{"e", "/w s"};
    QTest::newRow("percent") << "e 100%% %F" << QStringList{"e", "100%", "/w s"};
    // Without the C++ escapes the second argument reads "a \"b\" \$c \\d". Inside quotes a
    // backslash before a quote, a dollar sign or another backslash is dropped and the character
    // after it is kept.
    QTest::newRow("quoted") << "\"/opt/my app/bin\" \"a \\\"b\\\" \\$c \\\\d\" %F"
                            << QStringList{"/opt/my app/bin", "a \"b\" $c \\d", "/w s"};
    QTest::newRow("empty quoted arg kept") << "e \"\" %F" << QStringList{"e", "", "/w s"};
    // No shell reads the line: its characters are plain text.
    QTest::newRow("no shell") << "e ; %F $HOME|x" << QStringList{"e", ";", "/w s", "$HOME|x"};
    // From here to the blank line, a malformed Exec line gives no arguments at all rather than a
    // shortened list.
    QTest::newRow("unknown code") << "e %x" << QStringList{};
    QTest::newRow("code at end") << "e %" << QStringList{};
    QTest::newRow("open quote") << "\"e %F" << QStringList{};
    QTest::newRow("blank") << "   " << QStringList{};
    QTest::newRow("only a code") << "%F" << QStringList{"/w s"};
  }
  void ExecLine() {
    QFETCH(QString, exec);
    QFETCH(QStringList, argv);
    DesktopEntry entry;
    entry.name = "Ed it";
    entry.icon = "ic";
    entry.exec = exec.toStdString();
    std::optional<std::vector<std::string>> got = ExecArgs(entry, "/w s", "/a.desktop");
    if (argv.isEmpty()) {
      QVERIFY(!got);
      return;
    }
    // QVERIFY leaves the function when it fails, so the dereference below is reached only with a
    // value.
    QVERIFY(got);
    QStringList args;
    for (const std::string& a : *got) args << QString::fromStdString(a);
    QCOMPARE(args, argv);
  }

  void ParsesEntries() {
    // Each oddity has a rule: keys of other groups are ignored, CR LF ends a line, blanks around
    // "=" are dropped, Name[de] does not replace Name, the first of two Name lines wins, and a
    // line without "=" is skipped.
    std::optional<DesktopEntry> e = ParseDesktopEntry(
        "# comment\n[Other]\nName=Not this\n[Desktop Entry]\r\nType = Application\r\nName[de]=Editor\n"
        "Name=My\\sEditor\\t!\nName=Second\nExec=ed\\\\\\\\x %F\nIcon=ed\nTerminal=false\nnonsense line\n"
        "[Desktop Action new]\nExec=other\n");
    QVERIFY(e);
    QCOMPARE(e->type, std::string("Application"));
    QCOMPARE(e->name, std::string("My Editor\t!"));
    // The literal above puts four backslashes into the file. Reading the value halves them to two,
    // and those stay for the Exec line's own quoting rules.
    QCOMPARE(e->exec, std::string("ed\\\\x %F"));
    QCOMPARE(e->icon, std::string("ed"));
    QVERIFY(IsLaunchable(*e));
    // Keys without a [Desktop Entry] group give no entry at all, unlike the entries below, which
    // parse but cannot be launched.
    QVERIFY(!ParseDesktopEntry("Name=x\nExec=y\n"));
    QVERIFY(!ParseDesktopEntry(std::string(kMaxDesktopEntryBytes + 1, '#')));
    // In turn: a wrong type, no name, no Exec line, hidden, needing a terminal, and an unknown
    // field code. Each must still parse, so that it is IsLaunchable that turns it down.
    for (const char* bad : {"[Desktop Entry]\nType=Link\nName=x\nExec=y\n", "[Desktop Entry]\nType=Application\nExec=y\n",
                            "[Desktop Entry]\nType=Application\nName=x\n",
                            "[Desktop Entry]\nType=Application\nName=x\nExec=y\nHidden=true\n",
                            "[Desktop Entry]\nType=Application\nName=x\nExec=vim\nTerminal=true\n",
                            "[Desktop Entry]\nType=Application\nName=x\nExec=y %z\n"}) {
      std::optional<DesktopEntry> entry = ParseDesktopEntry(bad);
      QVERIFY2(entry && !IsLaunchable(*entry), bad);
    }
  }

  // Commas separate the ids. Blanks and tabs around a piece are trimmed and empty pieces dropped,
  // but a line break belongs to the id and repeats are not merged.
  void SettingLists_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<Ids>("ids");
    QTest::newRow("empty") << "" << Ids{};
    QTest::newRow("separators only") << " , ,\t," << Ids{};
    QTest::newRow("blanks and trailing comma") << " a.desktop ,\tb.desktop," << Ids{"a.desktop", "b.desktop"};
    QTest::newRow("line break kept") << "a.desktop\n,b" << Ids{"a.desktop\n", "b"};
    QTest::newRow("repeats kept") << "a,a" << Ids{"a", "a"};
  }
  void SettingLists() {
    QFETCH(QString, value);
    QFETCH(Ids, ids);
    QCOMPARE(OpenIn::Ids(value.toStdString()), ids);
    // A setting that is absent reads like an empty one.
    QCOMPARE(OpenIn::Ids(std::nullopt), Ids{});
  }

  // Adding takes an id with the added and hidden lists and returns both lists anew. A built-in id
  // is only taken out of the hidden list; any other id is appended to the added list unless it is
  // there already.
  void AddingToTheLists() {
    using Pair = std::pair<Ids, Ids>;
    // A hidden built-in leaves hidden, every time it is there.
    QCOMPARE(OpenIn::Adding("code.desktop", {"x.desktop"}, {"code.desktop", "zed", "code.desktop"}),
             (Pair{{"x.desktop"}, {"zed"}}));
    QCOMPARE(OpenIn::Adding("code.desktop", {}, {}), (Pair{{}, {}}));
    QCOMPARE(OpenIn::Adding("my.desktop", {"x.desktop"}, {"h"}), (Pair{{"x.desktop", "my.desktop"}, {"h"}}));
    QCOMPARE(OpenIn::Adding("my.desktop", {"my.desktop"}, {}), (Pair{{"my.desktop"}, {}}));
    QCOMPARE(OpenIn::Joined({"a.desktop", "b.desktop"}), std::string("a.desktop,b.desktop"));
    QVERIFY(OpenIn::IsBuiltIn("code.desktop"));
    // Ids are compared with their case.
    QVERIFY(!OpenIn::IsBuiltIn("Code.desktop"));
  }

  // The list from a data home and a data folder of the test's own; the
  // chosen entry started on the folder.
  void ListAndOpenFromXdgFolders() {
    QTemporaryDir dir;
    const QString home = dir.path() + "/data/applications";
    const QString system = dir.path() + "/share/applications";
    // The space in the program's path makes the quotes in the Exec lines necessary.
    const QString stub = dir.path() + "/bin/stub editor";
    // The stub writes one argument per line, then its working folder, into a temporary file and
    // renames that at the end. The rename makes "args" appear complete, so the test can read it as
    // soon as it exists.
    Write(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                "pwd >> \"$(dirname \"$0\")/args.tmp\"\nmv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n",
          true);
    const QByteArray quoted = "\"" + stub.toUtf8() + "\"";
    Write(home + "/code.desktop", Entry("Visual Studio Code", quoted + " --new-window %F"));
    Write(system + "/dev.zed.Zed.desktop", Entry("Zed", quoted + " %U"));
    // Hidden in the data home: removed, whatever the data folder has.
    Write(home + "/sublime_text.desktop", Entry("Sublime Text", quoted, "Hidden=true\n"));
    Write(system + "/sublime_text.desktop", Entry("Sublime Text", quoted));
    // In a subfolder: its id has a dash.
    Write(system + "/jetbrains/idea.desktop", Entry("IntelliJ IDEA Ultimate", quoted));
    // Broken, or pointing nowhere: left out.
    Write(system + "/cursor.desktop", Entry("Cursor", "/nonexistent/cursor %F"));
    Write(system + "/jetbrains-goland.desktop", "[Desktop Entry]\nType=Application\nName=GoLand\n");
    // The Exec line itself would work; the missing TryExec program alone keeps this entry out.
    Write(system + "/jetbrains-fleet.desktop", Entry("Fleet", quoted, "TryExec=/nonexistent/fleet\n"));
    Write(system + "/jetbrains-idea-ce.desktop", "\x01\x02 not a desktop file");
    Write(home + "/my.editor.desktop", Entry("My \x1b Editor", quoted));

    // Both variables are set before anything looks for apps, since the folders are taken from the
    // environment.
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    qputenv("XDG_DATA_DIRS", (dir.path() + "/share:relative/ignored").toUtf8());
    // The data home comes first, which is why its hidden entry can cover one in the data folder.
    // The relative path is dropped.
    QCOMPARE(DesktopApps::FromEnvironment(), (Ids{home.toStdString(), system.toStdString()}));

    // Built-ins come first in their own order and under their own short names, then the added ids.
    // An added id with no file is skipped, and code.desktop, a built-in, is not listed twice.
    std::vector<OpenInApp> apps = OpenIn::Apps({"missing.desktop", "my.editor.desktop", "code.desktop"}, {});
    QCOMPARE(Names(apps), (Ids{"VS Code", "Zed", "IntelliJ IDEA", "My \x1b Editor"}));
    QCOMPARE(QString::fromStdString(apps[2].app.path), system + "/jetbrains/idea.desktop");
    // Hiding a built-in removes it, even when it is listed as added; a
    // hidden id that is not built in changes nothing.
    apps = OpenIn::Apps({"dev.zed.Zed.desktop"}, {"dev.zed.Zed.desktop", "my.editor.desktop"});
    // My Editor is gone because this call does not list it as added, not because its id is in the
    // hidden list.
    QCOMPARE(Names(apps), (Ids{"VS Code", "IntelliJ IDEA"}));

    DesktopApps installed(DesktopApps::FromEnvironment());
    QCOMPARE(installed.IdOf((system + "/jetbrains/idea.desktop").toStdString()),
             std::optional<std::string>("jetbrains-idea.desktop"));
    // The file is launchable by itself, but the hidden entry with the same id in the data home
    // covers it, so its path has no id.
    QCOMPARE(installed.IdOf((system + "/sublime_text.desktop").toStdString()), std::nullopt);
    QCOMPARE(installed.IdOf(stub.toStdString()), std::nullopt);

    const QString folder = dir.path() + "/work space";
    QVERIFY(QDir().mkpath(folder));
    // The first app is still VS Code, whose Exec line passes --new-window and then the folder.
    OpenIn::Open(folder.toStdString(), apps[0]);
    QFile args(dir.path() + "/bin/args");
    // The stub is a process of its own, so its file turns up some time after Open is called.
    QTRY_VERIFY_WITH_TIMEOUT(args.exists(), kWaitMs);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // The folder appears twice: once as the expanded %F, unsplit despite its space, and once as
    // the working folder the program was started in.
    QCOMPARE(QString::fromUtf8(args.readAll()), "--new-window\n" + folder + "\n" + folder + "\n");

    // The program went away since the list was built: logged only.
    QVERIFY(QFile::remove(stub));
    // The expected message is announced before the call; QTest fails the test if it never comes.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^open in code\\.desktop failed: .+"));
    OpenIn::Open(folder.toStdString(), apps[0]);
  }
};

// Starting programs and waiting need a core application but no display.
QTEST_GUILESS_MAIN(OpenInTest)
#include "open_in_test.moc"
