#include "app/Vitrel/Sources/clipboard_bridge.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Vitrel/Sources/recording_prompter.h"

using corvane::vitrel::ClipboardBridge;
using corvane::vitrel::ClipboardConfirmRequest;
using corvane::vitrel::ClipboardContent;
using corvane::vitrel::ClipboardLocation;
using corvane::vitrel::ClipboardReadRequest;
using corvane::vitrel::ClipboardRequest;
using corvane::vitrel::ClipboardWriteRequest;
using corvane::vitrel::RecordingPrompter;

namespace {

using Contents = std::vector<ClipboardContent>;
using Types = std::vector<std::string>;

// What a request was answered with; answered stays false until it is.
struct Answer {
  bool answered = false;
  bool granted = false;
  bool confirmed = false;
  Contents contents;
  Types available;
};

ClipboardReadRequest Read(Types mimes, bool list, std::shared_ptr<Answer> out,
                          ClipboardLocation where = ClipboardLocation::kStandard, bool from_program = true) {
  return ClipboardReadRequest(where, std::move(mimes), list, from_program,
                              [out](bool granted, Contents contents, Types available, bool confirmed) {
                                *out = {true, granted, confirmed, std::move(contents), std::move(available)};
                              });
}

ClipboardConfirmRequest Confirm(ClipboardRequest kind, Contents contents, Types available, std::shared_ptr<Answer> out) {
  return ClipboardConfirmRequest(kind, std::move(contents), std::move(available),
                                 [out](bool granted, Contents contents, Types available) {
                                   *out = {true, granted, true, std::move(contents), std::move(available)};
                                 });
}

ClipboardWriteRequest Write(Contents contents, bool confirm, std::shared_ptr<Answer> out) {
  return ClipboardWriteRequest(ClipboardLocation::kStandard, std::move(contents), confirm,
                               [out](bool stored) { *out = {true, stored, false, {}, {}}; });
}

// One pane: its facts as the test sets them, and its bridge.
struct Pane {
  QWidget widget;
  bool open = true;
  bool frontmost = true;
  bool user = false;
  std::string label;
  RecordingPrompter prompter;
  std::unique_ptr<ClipboardBridge> bridge;

  Pane() {
    bridge = std::make_unique<ClipboardBridge>(
        ClipboardBridge::Pane{&widget, [this] { return open; }, [this] { return frontmost; },
                              [this] { return user; }, [this] { return label; }},
        &prompter);
  }
};

void SetClipboard(std::initializer_list<std::pair<const char*, std::string>> items) {
  auto* mime = new QMimeData;
  for (const auto& [type, data] : items) mime->setData(QString::fromUtf8(type), QByteArray::fromStdString(data));
  QGuiApplication::clipboard()->setMimeData(mime);
}

std::string ClipboardData(const char* type) {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  return mime != nullptr ? mime->data(QString::fromUtf8(type)).toStdString() : std::string();
}

QStringList ClipboardFormats() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  return mime != nullptr ? mime->formats() : QStringList();
}

// Held by the request too: a request dropped late still has its record.
std::shared_ptr<Answer> Record() { return std::make_shared<Answer>(); }

// Lets queued steps run.
void Turn() { QCoreApplication::processEvents(); }

}  // namespace

class ClipboardBridgeTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { SetClipboard({{"text/plain", "hello"}, {"text/html", "<b>hello</b>"}}); }

  // The user's own reads are served at once with every available type;
  // a type that is not there is refused unless the types are listed.
  void UserReads() {
    Pane p;
    p.user = true;
    auto a = Record();
    p.bridge->Read(Read({"text/plain"}, false, a));
    QVERIFY(a->answered && a->granted);
    QVERIFY(!a->confirmed);
    QCOMPARE(a->contents, (Contents{{"text/plain", "hello"}}));
    QVERIFY(p.bridge->last_user_paste().has_value());

    p.bridge->Read(Read({"text/html", "text/plain", "text/html"}, true, a));
    QCOMPARE(a->contents, (Contents{{"text/html", "<b>hello</b>"}, {"text/plain", "hello"}}));
    QCOMPARE(a->available, (Types{"text/plain", "text/html"}));

    p.bridge->Read(Read({"image/png"}, false, a));
    QVERIFY(a->answered && !a->granted);
    p.bridge->Read(Read({"image/png"}, true, a));
    QVERIFY(a->granted && a->contents.empty());
    QCOMPARE(a->available, (Types{"text/plain", "text/html"}));

    // Not the clipboard, or a pane without its terminal: refused.
    p.bridge->Read(Read({"text/plain"}, false, a, ClipboardLocation::kSelection));
    QVERIFY(a->answered && !a->granted);
    p.open = false;
    p.bridge->Read(Read({"text/plain"}, false, a));
    QVERIFY(a->answered && !a->granted);
    QCOMPARE(p.prompter.asked.size(), size_t{0});
  }

  // A program on its own: text only, and only after a prompt that the
  // gate lets through; then no second prompt until the user's input.
  void ProgramReads() {
    Pane p;
    auto a = Record();
    p.bridge->Read(Read({"text/plain"}, false, a));
    QVERIFY(!a->answered);
    QCOMPARE(p.prompter.asked.size(), size_t{0});  // never inside the request
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{1});
    QCOMPARE(p.prompter.asked[0].pane, &p.widget);
    QCOMPARE(p.prompter.asked[0].prompt.title,
             QString::fromUtf8("A program in \u201Cthis pane\u201D wants to read your clipboard"));
    QVERIFY(p.prompter.asked[0].prompt.detail.endsWith(QStringLiteral(":\n\nhello")));
    p.prompter.AnswerNext(true);
    QVERIFY(a->answered && a->granted && a->confirmed);
    QCOMPARE(a->contents, (Contents{{"text/plain", "hello"}}));

    auto again = Record();
    p.bridge->Read(Read({"text/plain"}, false, again));
    Turn();
    QVERIFY(again->answered && !again->granted);
    QCOMPARE(p.prompter.asked.size(), size_t{1});

    p.bridge->gate().UserInput();
    p.label = "agent";
    auto third = Record();
    p.bridge->Read(Read({"text/plain"}, false, third));
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{2});
    QVERIFY(p.prompter.asked[1].prompt.title.contains(QString::fromUtf8("\u201Cagent\u201D")));
    p.prompter.AnswerNext(false);
    QVERIFY(third->answered && !third->granted);
  }

  // Only text is available to a program: a read for anything else gets
  // nothing, or the listing alone, without a prompt.
  void ProgramSeesOnlyText() {
    SetClipboard({{"image/png", "\x89PNG"}, {"text/plain", "caption"}});
    Pane p;
    auto a = Record();
    p.bridge->Read(Read({"image/png"}, false, a));
    QVERIFY(a->answered && !a->granted);
    p.bridge->Read(Read({"image/png"}, true, a));
    QVERIFY(a->granted && a->contents.empty());
    QCOMPARE(a->available, (Types{"text/plain"}));
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{0});
  }

  // Not the focused, visible pane: refused without a prompt, and the
  // next request may still ask.
  void UnfocusedPaneRefused() {
    Pane p;
    p.frontmost = false;
    auto a = Record();
    p.bridge->Read(Read({"text/plain"}, false, a));
    Turn();
    QVERIFY(a->answered && !a->granted);
    QCOMPARE(p.prompter.asked.size(), size_t{0});
    QVERIFY(!p.bridge->gate().awaiting_input());
    p.frontmost = true;
    p.bridge->Read(Read({"text/plain"}, false, a));
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{1});
  }

  // Right after the user's paste of this very content a program sees
  // every type, at once; a new copy ends that.
  void AfterPaste() {
    Pane p;
    p.user = true;
    auto a = Record();
    p.bridge->Read(Read({"text/plain"}, false, a));
    p.user = false;
    p.bridge->Read(Read({"text/html", "text/plain"}, false, a));
    QVERIFY(a->answered && a->granted && !a->confirmed);
    QCOMPARE(a->contents, (Contents{{"text/html", "<b>hello</b>"}, {"text/plain", "hello"}}));

    SetClipboard({{"text/plain", "new"}});
    auto later = Record();
    p.bridge->Read(Read({"text/plain"}, false, later));
    QVERIFY(!later->answered);  // the program route: a prompt first
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{1});
  }

  // Copied files read back as their escaped paths, joined by spaces.
  void CopiedFiles() {
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile("/tmp/a b"), QUrl("https://example.com/"), QUrl::fromLocalFile("/tmp/c")});
    mime->setText("a b\nc");
    QGuiApplication::clipboard()->setMimeData(mime);
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(ClipboardBridge::Data(now, "text/plain"), std::optional<std::string>("/tmp/a\\ b /tmp/c"));
    Types types = ClipboardBridge::Mimes(now);
    QCOMPARE(std::count(types.begin(), types.end(), "text/plain"), 1);
    QVERIFY(std::find(types.begin(), types.end(), "text/uri-list") == types.end());

    Pane p;
    p.user = true;
    auto a = Record();
    p.bridge->Read(Read({"text/plain"}, false, a));
    QCOMPARE(a->contents, (Contents{{"text/plain", "/tmp/a\\ b /tmp/c"}}));
  }

  // What a write stores: everything for the user's copy, the text alone
  // for a program, nothing for a program's image.
  void Writes() {
    Contents both = {{"text/plain", "caption"}, {"image/png", "\x89PNG"}};
    Pane p;
    auto a = Record();
    p.user = true;
    p.bridge->Write(Write(both, false, a));
    QVERIFY(a->granted);
    QCOMPARE(ClipboardData("image/png"), std::string("\x89PNG"));
    QCOMPARE(ClipboardData("text/plain"), std::string("caption"));

    p.user = false;
    p.bridge->Write(Write({{"text/plain", "only"}, {"image/png", "\x89PNG"}}, false, a));
    QCOMPARE(ClipboardFormats(), QStringList{QStringLiteral("text/plain")});
    QCOMPARE(ClipboardData("text/plain"), std::string("only"));

    p.bridge->Write(Write({{"image/png", "\x89PNG"}}, false, a));
    QVERIFY(a->answered && !a->granted);
    QCOMPARE(ClipboardData("text/plain"), std::string("only"));

    // Not UTF-8: no text.
    p.bridge->Write(Write({{"text/plain", "\xff\xfe"}}, true, a));
    QVERIFY(a->answered && !a->granted);
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{0});
  }

  // A write to be confirmed stores exactly its text after "Allow", and
  // nothing when the pane closed while the prompt was open.
  void ConfirmedWrites() {
    Pane p;
    auto a = Record();
    p.bridge->Write(Write({{"UTF8_STRING", "from vim"}, {"image/png", "x"}}, true, a));
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{1});
    QCOMPARE(p.prompter.asked[0].prompt.title,
             QString::fromUtf8("A program in \u201Cthis pane\u201D wants to replace your clipboard"));
    p.prompter.AnswerNext(true);
    QCOMPARE(ClipboardFormats(), QStringList{QStringLiteral("text/plain")});
    QCOMPARE(ClipboardData("text/plain"), std::string("from vim"));

    p.bridge->gate().UserInput();
    p.bridge->Write(Write({{"text/plain", "late"}}, true, a));
    Turn();
    p.open = false;
    p.prompter.AnswerNext(true);
    QCOMPARE(ClipboardData("text/plain"), std::string("from vim"));
    QVERIFY(!p.bridge->gate().awaiting_input());
  }

  // The program kinds of a confirmation go through the gate; an allowed
  // write confirmation lets the write made during its completion store
  // its text, and only that one.
  void ProgramConfirmations() {
    Pane p;
    auto a = Record();
    std::optional<size_t> formats_during;
    ClipboardBridge* bridge = p.bridge.get();
    p.bridge->Confirm(ClipboardConfirmRequest(
        ClipboardRequest::kProgramWrite, {{"text/plain", "allowed"}}, {"text/plain"},
        [&](bool granted, Contents contents, Types) {
          *a = {true, granted, true, contents, {}};
          // The terminal stores the write right inside the completion.
          bridge->Write(Write({{"text/plain", "allowed"}, {"image/png", "x"}}, false, Record()));
          formats_during = ClipboardFormats().size();
        }));
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{1});
    p.prompter.AnswerNext(true);
    QVERIFY(a->granted);
    QCOMPARE(formats_during, std::optional<size_t>(1));
    QCOMPARE(ClipboardData("text/plain"), std::string("allowed"));

    // A listing asks, and learns only of text.
    p.bridge->gate().UserInput();
    auto list = Record();
    p.bridge->Confirm(Confirm(ClipboardRequest::kList, {{"text/plain", "x"}}, {"STRING", "image/png"}, list));
    Turn();
    QCOMPARE(p.prompter.asked.back().prompt.title,
             QString::fromUtf8("A program in \u201Cthis pane\u201D wants to know whether your clipboard holds text"));
    p.prompter.AnswerNext(true);
    QCOMPARE(list->available, (Types{"text/plain"}));

    // A read confirmation without text completes with the listing, unasked.
    auto empty = Record();
    p.bridge->Confirm(Confirm(ClipboardRequest::kProgramRead, {{"image/png", "x"}}, {"image/png"}, empty));
    Turn();
    QVERIFY(empty->granted && empty->contents.empty() && empty->available.empty());
    QCOMPARE(p.prompter.asked.size(), size_t{2});
  }

  // The user's paste confirmation: bounded texts for 50 MB, and the whole
  // text handed back on consent; no gate involved.
  void PasteConfirmation() {
    std::string huge(50u << 20, 'z');
    huge[1000] = '\n';
    Pane p;
    p.frontmost = false;
    auto a = Record();
    p.bridge->Confirm(Confirm(ClipboardRequest::kPaste, {{"text/plain", huge}}, {"text/plain"}, a));
    Turn();
    QCOMPARE(p.prompter.asked.size(), size_t{1});
    const auto& prompt = p.prompter.asked[0].prompt;
    QCOMPARE(prompt.title, QStringLiteral("Paste 2 lines?"));
    QCOMPARE(prompt.detail.size(), 500);
    QVERIFY(prompt.allow_is_default);
    p.prompter.AnswerNext(true);
    QVERIFY(a->granted);
    QCOMPARE(a->contents.size(), size_t{1});
    QVERIFY(a->contents[0].data == huge);
    QVERIFY(!p.bridge->gate().awaiting_input());

    auto no = Record();
    p.bridge->Confirm(Confirm(ClipboardRequest::kPaste, {{"text/plain", "a\nb"}}, {}, no));
    Turn();
    p.prompter.AnswerNext(false);
    QVERIFY(no->answered && !no->granted);
  }

  // A dropped text answers the user's read; the clipboard is not read,
  // and the paste record is cleared.
  void DroppedText() {
    Pane p;
    p.user = true;
    auto a = Record();
    p.bridge->Read(Read({"text/plain"}, false, a));
    QVERIFY(p.bridge->last_user_paste().has_value());
    p.bridge->SetDroppedText("/home/u/file");
    p.bridge->Read(Read({"text/plain"}, true, a));
    QCOMPARE(a->contents, (Contents{{"text/plain", "/home/u/file"}}));
    QCOMPARE(a->available, (Types{"text/plain"}));
    QVERIFY(!p.bridge->last_user_paste().has_value());
    p.bridge->Read(Read({"text/html"}, false, a));
    QVERIFY(a->answered && !a->granted);
  }

  // The pane closes or goes away while its prompt is open: the request
  // is neither completed nor denied, and late answers touch nothing.
  void ClosedWhilePromptOpen() {
    auto a = Record();
    {
      Pane p;
      p.bridge->Read(Read({"text/plain"}, false, a));
      Turn();
      p.open = false;
      p.prompter.AnswerNext(true);
      QVERIFY(!a->answered);
      QVERIFY(!p.bridge->gate().awaiting_input());
      QVERIFY(!p.bridge->gate().pending());
    }
    Pane p;
    auto b = Record();
    p.bridge->Read(Read({"text/plain"}, false, b));
    Turn();
    p.bridge.reset();
    p.prompter.AnswerNext(true);
    QVERIFY(!b->answered);

    // Work queued for a bridge that is gone never runs.
    Pane q;
    auto c = Record();
    q.bridge->Confirm(Confirm(ClipboardRequest::kPaste, {{"text/plain", "x\n"}}, {}, c));
    q.bridge.reset();
    Turn();
    QCOMPARE(q.prompter.asked.size(), size_t{0});
  }

  // The user's paste from the primary selection; never a program's read,
  // and never without the user's action. Needs a platform that has one
  // (X11): offscreen it is refused.
  void SelectionPaste() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    Pane p;
    p.user = true;
    auto a = Record();
    if (!clipboard->supportsSelection()) {
      p.bridge->Read(Read({"text/plain"}, false, a, ClipboardLocation::kSelection, false));
      QVERIFY(a->answered && !a->granted);
      QSKIP("no selection on this platform");
    }
    clipboard->setText(QStringLiteral("selected"), QClipboard::Selection);
    p.bridge->Read(Read({"text/plain"}, false, a, ClipboardLocation::kSelection, false));
    QVERIFY(a->granted);
    QCOMPARE(a->contents, (Contents{{"text/plain", "selected"}}));
    QVERIFY(!p.bridge->last_user_paste().has_value());
    auto program = Record();
    p.bridge->Read(Read({"text/plain"}, false, program, ClipboardLocation::kSelection, true));
    QVERIFY(program->answered && !program->granted);
    p.user = false;
    auto unasked = Record();
    p.bridge->Read(Read({"text/plain"}, false, unasked, ClipboardLocation::kSelection, false));
    QVERIFY(unasked->answered && !unasked->granted);
  }

  // The application's prompter: a window-modal box over the pane's
  // window, texts as given, the default button first, plain text only;
  // it answers later, Escape refuses, and a pane destroyed first gets
  // no answer.
  void MessageBoxPrompts() {
    corvane::vitrel::MessageBoxPrompter prompter;
    corvane::vitrel::ClipboardPrompt prompt{QStringLiteral("A program wants <b>it</b>"),
                                            QStringLiteral("<i>detail</i>"), QStringLiteral("Allow"),
                                            QStringLiteral("Deny"), false};
    auto find_box = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
    struct Case {
      bool press_allow;
      std::optional<bool> want;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
      QWidget window;
      auto* pane = new QWidget(&window);
      window.show();
      std::optional<bool> got;
      prompter.Ask(pane, prompt, [&got](bool consent) { got = consent; });
      QVERIFY(!got.has_value());
      QTRY_VERIFY(find_box() != nullptr);
      QMessageBox* box = find_box();
      QCOMPARE(box->parentWidget(), &window);
      QCOMPARE(box->windowModality(), Qt::WindowModal);
      QCOMPARE(box->text(), prompt.title);
      QCOMPARE(box->textFormat(), Qt::PlainText);
      QCOMPARE(box->informativeText(), prompt.detail);
      QList<QAbstractButton*> buttons = box->buttons();
      QCOMPARE(buttons.size(), 2);
      QCOMPARE(box->defaultButton()->text(), QStringLiteral("Deny"));
      if (c.press_allow) {
        for (QAbstractButton* b : buttons) {
          if (b->text() == QStringLiteral("Allow")) b->click();
        }
      } else {
        QTest::keyClick(box, Qt::Key_Escape);
      }
      QTRY_COMPARE(got, c.want);
    }
    QWidget window;
    auto* pane = new QWidget(&window);
    window.show();
    bool called = false;
    prompter.Ask(pane, prompt, [&called](bool) { called = true; });
    QTRY_VERIFY(find_box() != nullptr);
    delete pane;
    QTRY_VERIFY(find_box() == nullptr);
    QVERIFY(!called);
  }
};

QTEST_MAIN(ClipboardBridgeTest)
#include "clipboard_bridge_test.moc"
