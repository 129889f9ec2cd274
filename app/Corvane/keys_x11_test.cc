// The application's keys and clipboard as a user meets them: the built
// corvane with its daemon in a home of its own, on an X server with a
// window manager (Xvfb, openbox), keys pressed through XTest (xdotool),
// the clipboard owned by another client (xclip). The pane's shell runs
// `cat -v` on a raw terminal into a file, so every byte a key sends to
// the program can be read back; the application's debug log tells which
// command ran ("command nextTab"), or was asked for while it could not
// run ("command findNext not available now").
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "app/Corvane/recording_systemctl.h"
#include "app/Corvane/x_desktop.h"
#include "app/OrvikClient/Tests/test_home.h"

// Last: Xlib's macros would rename Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Bool
#undef None
#undef Status

using corvane::app_test::RecordingSystemctl;
using corvane::shortcuts::ShortcutId;
using orvikclient_test::TestHome;

namespace {

constexpr int kWaitMs = 30000;

// A QProcess on the display that must end within the wait.
QByteArray Run(const QString& display, const QString& program, const QStringList& args, const QByteArray& input = {},
               int* code = nullptr) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(kWaitMs)) p.kill();
  if (code != nullptr) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAllStandardOutput();
}

// The xdotool name of a chord: "ctrl+alt+shift+bracketleft".
QString XKeys(const QKeySequence& keys) {
  QKeyCombination c = keys[0];
  QString out;
  if (c.keyboardModifiers() & Qt::ControlModifier) out += "ctrl+";
  if (c.keyboardModifiers() & Qt::AltModifier) out += "alt+";
  if (c.keyboardModifiers() & Qt::ShiftModifier) out += "shift+";
  const Qt::Key k = c.key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return out + QChar('a' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return out + QChar('0' + (k - Qt::Key_0));
  static const std::map<Qt::Key, QString> names = {
      {Qt::Key_BracketLeft, "bracketleft"}, {Qt::Key_BracketRight, "bracketright"}, {Qt::Key_Comma, "comma"},
      {Qt::Key_Equal, "equal"},             {Qt::Key_Return, "Return"},             {Qt::Key_Tab, "Tab"},
      {Qt::Key_Left, "Left"},               {Qt::Key_Right, "Right"},               {Qt::Key_Up, "Up"},
      {Qt::Key_Down, "Down"},
  };
  auto it = names.find(k);
  return it == names.end() ? QString() : out + it->second;
}

QString Raw(ShortcutId id) { return QString::fromUtf8(corvane::shortcuts::RawValue(id).data()); }

}  // namespace

using corvane::app_test::XDesktop;

class KeysX11Test : public QObject {
  Q_OBJECT

 private:
  XDesktop desktop_;
  QProcess app_;
  QString display_;
  std::unique_ptr<TestHome> home_;
  std::unique_ptr<RecordingSystemctl> systemctl_;
  QString log_;
  QString typed_;       // the file cat writes
  qsizetype read_ = 0;  // of typed_, what the steps before took
  QString window_;      // the main window's X id
  int page_left_ = 0, page_width_ = 0;
  int marks_ = 0;
  QByteArray workspace_, cat_session_;  // cat's, as orvik names them

  QByteArray X(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    return Run(display_, program, args, input);
  }
  void Key(const QString& keys) { X("xdotool", {"key", keys}); }
  void Type(const QString& text) { X("xdotool", {"type", "--delay", "5", text}); }
  bool WaitLogged(const QString& text, qsizetype from) {
    return QTest::qWaitFor([&] { return log_.indexOf(text, from) >= 0; }, kWaitMs);
  }
  qsizetype Count(const QString& text, qsizetype from) const { return log_.mid(from).count(text); }
  // The command ran, or was asked for while it could not run.
  bool Ran(ShortcutId id, qsizetype from) const { return Count("command " + Raw(id) + "\n", from) != 0; }
  bool WaitCommand(ShortcutId id, qsizetype from) {
    return QTest::qWaitFor(
        [&] { return Ran(id, from) || Count("command " + Raw(id) + " not available now\n", from) != 0; }, kWaitMs);
  }
  void Press(ShortcutId id) { Key(XKeys(corvane::shortcuts::KeySequence(id))); }

  QByteArray Typed() const {
    QFile f(typed_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Types a fresh mark into the pane once it has the focus and gives what
  // reached the program since the last mark, the mark left out; a null
  // array when the mark never came (the pane lost the keyboard).
  QByteArray Mark(int wait_ms = kWaitMs) {
    FocusPane();
    const QByteArray mark = "<" + QByteArray::number(++marks_) + ">";
    Type(QString::fromLatin1(mark));
    if (!QTest::qWaitFor([&] { return Typed().endsWith(mark); }, wait_ms)) {
      Shot(QDir::tempPath() + "/corvane-keys-x11-failed.png");
      qWarning("the mark never came; the screen is in %s/corvane-keys-x11-failed.png", qPrintable(QDir::tempPath()));
      return "(the mark never came)";
    }
    QByteArray all = Typed();
    QByteArray got = all.mid(read_, all.size() - read_ - mark.size());
    read_ = all.size();
    return got.isNull() ? QByteArray("") : got;
  }

  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
  };
  // The main window's inside, on the screen.
  Rect Window() {
    Rect r;
    for (const QByteArray& line : X("xwininfo", {"-id", window_}).split('\n')) {
      QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
      if (line.contains("Absolute upper-left X:")) r.x = value.toInt();
      if (line.contains("Absolute upper-left Y:")) r.y = value.toInt();
      if (line.trimmed().startsWith("Width:")) r.w = value.toInt();
      if (line.trimmed().startsWith("Height:")) r.h = value.toInt();
    }
    return r;
  }
  // The terminal's part of the page: the page column below its strips.
  Rect Pane() {
    Rect w = Window();
    return {w.x + page_left_ + 20, w.y + w.h / 4, page_width_ - 40, w.h / 2};
  }
  // A click that gives the pane the keyboard; the program sees no click
  // that only focuses, and cat tracks no mouse.
  void FocusPane() {
    Rect p = Pane();
    X("xdotool", {"mousemove", QString::number(p.x + p.w / 2), QString::number(p.y + p.h / 2), "click", "1"});
  }
  // Sessions the daemon runs.
  int Sessions() { return home_->Orvik({"ls"}).out.trimmed().split('\n').size() - 1; }
  // The session of the focused pane's selected tab, as the daemon keeps
  // the layout the window edits.
  QByteArray FocusedSession() {
    const QList<QByteArray> lines = home_->Orvik({"layout", "get", workspace_}).out.split('\n');
    bool in_focused = false;
    for (const QByteArray& line : lines) {
      if (line.trimmed().startsWith("pane ")) in_focused = line.endsWith(" focused");
      QList<QByteArray> words = line.simplified().split(' ');
      if (in_focused && words.size() >= 3 && words[0] == "*") return words[2];
    }
    return {};
  }
  // Waits until the daemon has the keyboard in a pane other than cat's,
  // or back in cat's.
  // Its shell idle at the prompt: closing it then asks nothing.
  bool WaitFocusAway() {
    return QTest::qWaitFor(
        [&] {
          QByteArray f = FocusedSession();
          if (f.isEmpty() || f == cat_session_) return false;
          for (const QByteArray& line : home_->Orvik({"ls"}).out.split('\n')) {
            QList<QByteArray> words = line.simplified().split(' ');
            if (words.value(0) == f) return words.contains("idle");
          }
          return false;
        },
        kWaitMs);
  }
  bool WaitFocusHome() { return QTest::qWaitFor([&] { return FocusedSession() == cat_session_; }, kWaitMs); }

  // The clipboard owned by xclip, as type, for as long as the owner lives.
  struct Owner {
    QProcess xclip;
    ~Owner() {
      xclip.kill();
      xclip.waitForFinished(10000);
    }
  };
  std::unique_ptr<Owner> Own(const QByteArray& data, const QString& type = "UTF8_STRING") {
    auto owner = std::make_unique<Owner>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    owner->xclip.setProcessEnvironment(env);
    owner->xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", type, "-i"});
    owner->xclip.write(data);
    owner->xclip.closeWriteChannel();
    // xclip offers its one type, where the window that owned it before
    // offers many.
    const QByteArray targets = "TARGETS\n" + type.toUtf8();
    bool owned = QTest::qWaitFor(
        [&] { return X("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"}).trimmed() == targets; }, kWaitMs);
    if (!owned) qWarning("xclip never owned the clipboard");
    return owner;
  }
  QByteArray Clipboard() { return X("xclip", {"-o", "-selection", "clipboard"}); }

  // Hash of the top of the pane's pixels, away from the cursor's blink.
  size_t Screen() {
    Display* dpy = XOpenDisplay(display_.toLatin1().constData());
    if (dpy == nullptr) return 0;
    Rect p = Pane();
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), p.x, p.y, static_cast<unsigned>(p.w),
                              static_cast<unsigned>(p.h / 2), AllPlanes, ZPixmap);
    size_t hash = 0;
    if (image != nullptr) {
      hash = qHash(QByteArrayView(image->data, image->bytes_per_line * image->height));
      XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return hash;
  }
  // The whole screen as a picture, for a failure's report.
  void Shot(const QString& path) {
    Display* dpy = XOpenDisplay(display_.toLatin1().constData());
    if (dpy == nullptr) return;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1200, AllPlanes, ZPixmap);
    if (image != nullptr) {
      QImage(reinterpret_cast<const uchar*>(image->data), 1920, 1200, image->bytes_per_line, QImage::Format_RGB32)
          .save(path);
      XDestroyImage(image);
    }
    XCloseDisplay(dpy);
  }
  bool WaitScreen(const std::function<bool(size_t)>& ok) {
    return QTest::qWaitFor([&] { return ok(Screen()); }, kWaitMs);
  }

  // The pid of the pane's cat -v, or of the cat behind it that writes the
  // file: stopped, it stops the first one reading (the session host would
  // continue its own child at once).
  pid_t Cat(bool writer = false) const {
    const QByteArray wanted = writer ? QByteArray("cat\0", 4) : QByteArray("cat\0-v\0", 7);
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
      QFile cmd("/proc/" + pid + "/cmdline");
      QFile env("/proc/" + pid + "/environ");
      if (!cmd.open(QIODevice::ReadOnly) || cmd.readAll() != wanted) continue;
      if (env.open(QIODevice::ReadOnly) && env.readAll().contains("HOME=" + home_->Path().toUtf8() + '\0')) {
        return static_cast<pid_t>(pid.toInt());
      }
    }
    return 0;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(desktop_.ok(), qPrintable(desktop_.failure()));
    display_ = desktop_.display();

    home_ = std::make_unique<TestHome>("corvane-keys");
    systemctl_ = std::make_unique<RecordingSystemctl>();
    typed_ = home_->Path() + "/typed";
    QProcessEnvironment env = desktop_.Environment();
    env.insert("QT_LOGGING_RULES", "io.mirelot.corvane.*.debug=true");
    app_.setProcessEnvironment(env);
    connect(&app_, &QProcess::readyReadStandardError, this, [this] {
      QByteArray bytes = app_.readAllStandardError();
      log_ += QString::fromUtf8(bytes);
      std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), stderr);
    });
    // A project first: without one the window opens its welcome.
    QCOMPARE(home_->Orvik({"project", "add", home_->InitRepo("repo")}).code, 0);
    app_.start(CORVANE_BIN, QStringList{});
    QVERIFY(WaitLogged("connected to orvikd", 0));
    QVERIFY(WaitLogged("main window 1200x800, columns ", 0));
    QRegularExpressionMatch m = QRegularExpression("columns (\\d+) (\\d+) ").match(log_);
    QVERIFY(m.hasMatch());
    page_left_ = m.captured(1).toInt();
    page_width_ = m.captured(2).toInt();
    QVERIFY(QTest::qWaitFor(
        [&] {
          window_ = QString::fromUtf8(X("xdotool", {"search", "--onlyvisible", "--name", "^Corvane$"})).trimmed();
          return !window_.isEmpty() && !window_.contains('\n');
        },
        kWaitMs));

    // The first workspace's shell, turned into cat on a raw terminal that
    // asked for bracketed paste, under a screenful of history.
    QVERIFY(QTest::qWaitFor([&] { return Sessions() >= 1; }, kWaitMs));
    QList<QByteArray> first = home_->Orvik({"ls"}).out.split('\n').value(1).simplified().split(' ');
    QVERIFY(first.size() >= 2);
    cat_session_ = first[0];
    workspace_ = first[1];
    // Keys typed before the pane's attach is up are lost: typed again.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      FocusPane();
      Type("seq 1 200; stty raw -echo; printf '\\033[?2004h'; exec sh -c 'cat -v | cat >" + typed_ + "'");
      Key("Return");
      started = QTest::qWaitFor([&] { return QFile::exists(typed_) && Cat() != 0; }, 6000);
    }
    if (!started) Shot(QDir::tempPath() + "/corvane-keys-x11-failed.png");
    QVERIFY(started);
    QCOMPARE(Mark(), QByteArray(""));
  }

  void cleanupTestCase() {
    app_.kill();
    app_.waitForFinished(10000);
    home_.reset();
  }

  // Every chord of the table whose command binds reaches the application
  // and nothing of it the program; the command runs, or is asked for when
  // it cannot run now. Keys that restore the window after a command are
  // themselves chords of the table where they can be.
  void ChordsActOnTheApplication() {
    // Each gets the log's length from before the chord.
    using Step = std::function<void(qsizetype from)>;
    auto again = [this](ShortcutId id) { return [this, id](qsizetype) { Press(id); }; };
    auto escape = [this](qsizetype) { Key("Escape"); };
    // A command that opens a shell takes the keyboard there; Close Tab
    // closes it again.
    const int shells = Sessions();
    auto close_new_shell = [this, shells](qsizetype) {
      QVERIFY(QTest::qWaitFor([&] { return Sessions() > shells; }, kWaitMs));
      QVERIFY(WaitFocusAway());
      qsizetype from = log_.size();
      Press(ShortcutId::kCloseTab);
      QVERIFY(WaitCommand(ShortcutId::kCloseTab, from));
      QVERIFY(WaitFocusHome());
    };
    // History moves, when they could move, are undone by the other one.
    auto undo = [this](ShortcutId id, ShortcutId back) {
      return [this, id, back](qsizetype from) {
        if (!Ran(id, from)) return;
        qsizetype at = log_.size();
        Press(back);
        QVERIFY(WaitCommand(back, at));
      };
    };
    // A window of its own (a file chooser, the settings): once it has the
    // keyboard, closed by key.
    auto close_window = [this](const QString& keys) {
      return [this, keys](qsizetype) {
        QVERIFY(QTest::qWaitFor(
            [&] {
              QString active = QString::fromUtf8(X("xdotool", {"getactivewindow"})).trimmed();
              return !active.isEmpty() && active != window_;
            },
            kWaitMs));
        Key(keys);
        QVERIFY(QTest::qWaitFor(
            [&] { return QString::fromUtf8(X("xdotool", {"getactivewindow"})).trimmed() == window_; }, kWaitMs));
      };
    };
    const std::map<ShortcutId, Step> restore = {
        {ShortcutId::kSwitchWorkspace, escape},
        {ShortcutId::kCommandPalette, escape},
        {ShortcutId::kToggleSidebar, again(ShortcutId::kToggleSidebar)},
        {ShortcutId::kToggleInspector, again(ShortcutId::kToggleInspector)},
        {ShortcutId::kCollapseAll, again(ShortcutId::kExpandAll)},
        {ShortcutId::kArchivedWorkspaces, again(ShortcutId::kArchivedWorkspaces)},
        {ShortcutId::kToggleZoom, again(ShortcutId::kToggleZoom)},
        {ShortcutId::kNewWorkspaceSheet, close_window("Escape")},
        {ShortcutId::kNewAgentSession, close_window("Escape")},
        {ShortcutId::kAddProject, close_window("Escape")},
        {ShortcutId::kRenameTab, escape},
        {ShortcutId::kFind, escape},
        {ShortcutId::kSettings, close_window(XKeys(corvane::shortcuts::KeySequence(ShortcutId::kCloseTab)))},
        {ShortcutId::kNewShellTab, close_new_shell},
        {ShortcutId::kSplitRight, close_new_shell},
        {ShortcutId::kSplitDown, close_new_shell},
        {ShortcutId::kNewWorkspace, close_window("Escape")},
        {ShortcutId::kNavigateBack, undo(ShortcutId::kNavigateBack, ShortcutId::kNavigateForward)},
        {ShortcutId::kNavigateForward, undo(ShortcutId::kNavigateForward, ShortcutId::kNavigateBack)},
    };
    // Closing the pane's own tab would end the test; Close Tab is pressed
    // above over the shells it opened.
    const std::set<ShortcutId> skipped = {ShortcutId::kCloseTab};

    for (ShortcutId id : corvane::shortcuts::AllIds()) {
      const QKeySequence chord = corvane::shortcuts::KeySequence(id);
      if (chord.isEmpty() || skipped.count(id) != 0) continue;
      const QString keys = XKeys(chord);
      QVERIFY2(!keys.isEmpty(), qPrintable(Raw(id)));
      const bool app = corvane::shortcuts::Binds(id) && corvane::shortcuts::Get(id).scope ==
                                                             corvane::shortcuts::Scope::kMenu;
      qsizetype from = log_.size();
      Key(keys);
      if (app) {
        QVERIFY2(WaitCommand(id, from), qPrintable(keys));
        auto r = restore.find(id);
        if (r != restore.end()) r->second(from);
        QByteArray leaked = Mark();
        QVERIFY2(leaked == "", qPrintable(keys + " sent " + QString::fromLatin1(leaked)));
      } else {
        // Disabled, or the sheets' own: the program has it, as a terminal
        // would type it.
        QByteArray sent = Mark();
        QVERIFY2(!sent.isEmpty(), qPrintable(keys));
        QVERIFY2(!Ran(id, from), qPrintable(keys));
      }
    }
  }

  // Copy, Paste and Select All by their chords and from the Edit menu:
  // the selection to the clipboard, the clipboard of another client into
  // the program, bracketed as cat's terminal asked; text of several lines
  // only after the prompt.
  void PastesAndCopies() {
    std::unique_ptr<Owner> clip(Own("one line"));
    Key("ctrl+shift+v");
    QCOMPARE(Mark(), QByteArray("^[[200~one line^[[201~"));

    // The screen holds the command line typed into the shell.
    Key("ctrl+shift+a");
    Key("ctrl+shift+c");
    QVERIFY(QTest::qWaitFor([&] { return Clipboard().contains("cat -v | cat"); }, kWaitMs));
    QCOMPARE(Mark(), QByteArray(""));

    // Two lines ending in a line feed are three pieces.
    clip = Own("first\nsecond\n");
    qsizetype from = log_.size();
    Key("ctrl+shift+v");
    QVERIFY(WaitLogged("clipboard prompt: Paste 3 lines?", from));
    Key("Escape");
    QCOMPARE(Mark(), QByteArray(""));
    from = log_.size();
    Key("ctrl+shift+v");
    QVERIFY(WaitLogged("clipboard prompt: Paste 3 lines?", from));
    Key("Return");
    QCOMPARE(Mark(), QByteArray("^[[200~first\nsecond\n^[[201~"));

    // Edit ▸ Paste and Edit ▸ Copy: the bar's first menu, two to the right,
    // opens on its first item.
    clip = Own("from the menu");
    auto edit_item = [&](int downs) {
      Rect w = Window();
      X("xdotool", {"mousemove", QString::number(w.x + 15), QString::number(w.y + 10), "click", "1"});
      QTest::qWait(300);
      Key("Right");
      Key("Right");
      for (int i = 0; i < downs; ++i) Key("Down");
      Key("Return");
    };
    edit_item(1);
    QCOMPARE(Mark(), QByteArray("^[[200~from the menu^[[201~"));
    clip = Own("replaced");
    Key("ctrl+shift+a");
    edit_item(0);
    QVERIFY(QTest::qWaitFor([&] { return Clipboard().contains("cat -v | cat"); }, kWaitMs));
    QCOMPARE(Mark(), QByteArray(""));
  }

  // What a clipboard may hold that is no text to paste, and a paste the
  // program does not read yet.
  void BadClipboards() {
    std::unique_ptr<Owner> clip(Own(QByteArray("\x00\x01\x02\xff", 4), "application/octet-stream"));
    Key("ctrl+shift+v");
    QCOMPARE(Mark(), QByteArray(""));
    clip.reset();
    QVERIFY(QTest::qWaitFor([&] { return Clipboard().isEmpty(); }, kWaitMs));
    Key("ctrl+shift+v");
    QCOMPARE(Mark(), QByteArray(""));

    // cat stopped: a paste larger than what the pipes and the terminal hold,
    // and the keys after it, wait and come in order.
    const QByteArray waits(1 << 20, 'w');
    clip = Own(waits);
    pid_t cat = Cat(/*writer=*/true);
    QVERIFY(cat > 0);
    QVERIFY(::kill(cat, SIGSTOP) == 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
          QFile status("/proc/" + QByteArray::number(cat) + "/status");
          return status.open(QIODevice::ReadOnly) && status.readAll().contains("State:\tT");
        },
        kWaitMs));
    Key("ctrl+shift+v");
    Type("typed");
    qsizetype from = log_.size();
    Press(ShortcutId::kToggleInspector);
    Press(ShortcutId::kToggleInspector);
    QVERIFY(QTest::qWaitFor([&] { return Count("command toggleInspector\n", from) == 2; }, kWaitMs));
    QCOMPARE(Typed().size(), read_);
    QVERIFY(::kill(cat, SIGCONT) == 0);
    QCOMPARE(Mark(), "^[[200~" + waits + "^[[201~typed");
  }

  // 10 MiB on one line: no prompt, all of it, and the window answers
  // while it goes out.
  void PastesTenMebibytes() {
    const QByteArray big(10 << 20, 'x');
    std::unique_ptr<Owner> clip = Own(big);
    QElapsedTimer took;
    took.start();
    Key("ctrl+shift+v");
    qsizetype at = log_.size();
    Press(ShortcutId::kToggleInspector);
    Press(ShortcutId::kToggleInspector);
    QVERIFY(QTest::qWaitFor([&] { return Count("command toggleInspector\n", at) == 2; }, kWaitMs));
    QByteArray got = Mark(10 * kWaitMs);
    QCOMPARE(got.size(), big.size() + 14);
    qInfo("10 MiB pasted into cat in %lld ms", static_cast<long long>(took.elapsed()));
  }

  // Shift+PageUp, PageDown, Home and End move through the history and
  // send nothing; a key that types brings the pane to the bottom.
  void ScrollsWithTheKeys() {
    const size_t bottom = Screen();
    Key("shift+Prior");
    QVERIFY(WaitScreen([&](size_t s) { return s != bottom; }));
    const size_t page = Screen();
    Key("shift+Home");
    QVERIFY(WaitScreen([&](size_t s) { return s != page && s != bottom; }));
    const size_t top = Screen();
    Key("shift+Next");
    QVERIFY(WaitScreen([&](size_t s) { return s != top; }));
    Key("shift+End");
    QVERIFY(WaitScreen([&](size_t s) { return s == bottom; }));
    Key("shift+Prior");
    QVERIFY(WaitScreen([&](size_t s) { return s == page; }));
    Type("z");
    QVERIFY(WaitScreen([&](size_t s) { return s == bottom; }));
    QCOMPARE(Mark(), QByteArray("z"));
  }

  // A held Ctrl+Tab moves one tab, whether or not Qt tells the X server's
  // repeats for what they are; a held letter repeats into the program.
  void HeldChordActsOnce() {
    const int shells = Sessions();
    Key("ctrl+shift+t");
    QVERIFY(QTest::qWaitFor([&] { return Sessions() > shells; }, kWaitMs));
    QVERIFY(WaitFocusAway());
    for (int hold = 0; hold < 4; ++hold) {
      qsizetype from = log_.size();
      X("xdotool", {"keydown", "ctrl+Tab"});
      QTest::qWait(1500);
      // Tab first: with Ctrl gone its repeats would type Tabs.
      X("xdotool", {"keyup", "Tab"});
      X("xdotool", {"keyup", "ctrl"});
      QVERIFY(WaitCommand(ShortcutId::kNextTab, from));
      QTest::qWait(200);
      QCOMPARE(Count("command nextTab\n", from), 1);
    }
    // The new tab closed; cat's tab is the first.
    qsizetype from = log_.size();
    Press(ShortcutId::kSelectTab2);
    QVERIFY(WaitCommand(ShortcutId::kSelectTab2, from));
    QVERIFY(WaitFocusAway());
    from = log_.size();
    Press(ShortcutId::kCloseTab);
    QVERIFY(WaitCommand(ShortcutId::kCloseTab, from));
    QVERIFY(WaitFocusHome());
    FocusPane();
    X("xdotool", {"keydown", "y"});
    QTest::qWait(1000);
    X("xdotool", {"keyup", "y"});
    QByteArray held = Mark();
    QVERIFY2(held.size() > 2 && held.count('y') == held.size(), held.constData());
  }

  // In the palette, the find bar and a sheet, their own keys win: word
  // selection, and Escape; no command runs and the program gets nothing.
  void FocusedViewsKeepTheirKeys() {
    qsizetype from = log_.size();
    Key("ctrl+shift+p");
    QVERIFY(WaitLogged("command switchWorkspace", from));
    Type("abc");
    Key("ctrl+shift+Left");
    Key("ctrl+shift+Right");
    Key("Escape");
    QCOMPARE(Mark(), QByteArray(""));
    QCOMPARE(Count("command navigate", from), 0);

    from = log_.size();
    Key("ctrl+shift+f");
    QVERIFY(WaitLogged("command find", from));
    Type("abc");
    Key("ctrl+shift+Left");
    Key("Escape");
    QCOMPARE(Mark(), QByteArray(""));
    QCOMPARE(Count("command navigate", from), 0);

    from = log_.size();
    Key("ctrl+alt+shift+n");
    QVERIFY(WaitLogged("command newWorkspaceSheet", from));
    QVERIFY(QTest::qWaitFor([&] { return QString::fromUtf8(X("xdotool", {"getactivewindow"})).trimmed() != window_; },
                            kWaitMs));
    Key("ctrl+shift+t");
    Key("ctrl+shift+d");
    Key("Escape");
    QCOMPARE(Mark(), QByteArray(""));
    QCOMPARE(Count("command newShellTab", from), 0);
    QCOMPARE(Count("command splitRight", from), 0);
  }

  // Minimize and Quit by their chords over the pane.
  void MinimizesAndQuits() {
    Key("ctrl+shift+m");
    QVERIFY(QTest::qWaitFor([&] { return X("xprop", {"-id", window_, "WM_STATE"}).contains("Iconic"); }, kWaitMs));
    // Back as the user would bring it: activated, then a click on its
    // title bar.
    QVERIFY(QTest::qWaitFor(
        [&] {
          X("xdotool", {"windowactivate", "--sync", window_});
          return X("xprop", {"-id", window_, "WM_STATE"}).contains("Normal");
        },
        kWaitMs));
    Rect w = Window();
    X("xdotool", {"mousemove", QString::number(w.x + w.w / 2), QString::number(w.y - 8), "click", "1"});
    QCOMPARE(Mark(), QByteArray(""));
    Key("ctrl+shift+q");
    QVERIFY(QTest::qWaitFor([&] { return app_.state() == QProcess::NotRunning; }, kWaitMs));
    QCOMPARE(app_.exitCode(), 0);
    QCOMPARE(Typed().size(), read_);
  }
};

QTEST_GUILESS_MAIN(KeysX11Test)
#include "keys_x11_test.moc"
