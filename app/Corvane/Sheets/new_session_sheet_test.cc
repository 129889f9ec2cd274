// The new-session sheet offscreen against the recording fake: loading, the
// agent picker and the attachments it gates, the hand-over to a new
// workspace, starting with Return and the Confirm chord, a failed start.
#include <google/protobuf/text_format.h>

#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/Sheets/new_session_sheet.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/session_creation_model.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::sheets::AttachmentSource;
using corvane::sheets::NewSessionSheet;
using corvane::sheets::PromptAttachments;
using corvane::sheets::SessionCreationModel;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;

namespace {

// Parses text-format protobuf into the message type named at the call. Malformed text ends the run
// through qFatal, so a typo in a test's literal cannot pass as an empty message.
template <typename M>
M Parse(const std::string& text) {
  M m;
  if (!google::protobuf::TextFormat::ParseFromString(text, &m)) qFatal("bad text proto: %s", text.c_str());
  return m;
}

// The raw string keeps the backslash, so it is the text-format parser that turns \x1b into a real
// escape byte. That gives the sheet a control character to make visible.
v1::Workspace Ready() {
  return Parse<v1::Workspace>(R"(id: "w1" name: "fix-login" title: "Fix \x1b login" status: WORKSPACE_STATUS_READY)");
}

// A sheet wired to the recording fake and already shown. Members are destroyed in reverse order,
// so sheet, declared last, goes before the model and the fake it points to. Showing it sends the
// agent-list request, which is why the tests answer call 0 first.
struct Fixture {
  RecordingCommands fake;
  std::shared_ptr<PromptAttachments> attachments = std::make_shared<PromptAttachments>(&fake);
  // What the model's lookup callback returns. The model also got its own Ready() at construction,
  // so changing or resetting this value plays a workspace renamed or removed after the sheet
  // opened.
  std::optional<v1::Workspace> live = Ready();
  SessionCreationModel model;
  std::vector<std::string> started;
  int closed = 0;
  // The outer optional is empty until the hand-over happens; the inner one is empty when it
  // happened with no agent chosen.
  std::optional<std::optional<std::string>> handed_agent;
  std::string handed_prompt;
  std::shared_ptr<AttachmentSource> handed_attachments;
  std::unique_ptr<NewSessionSheet> sheet;

  explicit Fixture(bool git) : model(Ready(), git, attachments, [this] { return live; }) {
    sheet = std::make_unique<NewSessionSheet>(
        &model, &fake,
        NewSessionSheet::Actions{
            .started = [this](const std::string& s) { started.push_back(s); },
            .new_workspace =
                [this](std::optional<std::string> agent, std::string prompt, std::shared_ptr<AttachmentSource> a) {
                  handed_agent = agent;
                  handed_prompt = prompt;
                  handed_attachments = a;
                },
            .close = [this] { ++closed; }});
    sheet->show();
    sheet->activateWindow();
    // A window that does not become active gives a warning, not a failure; key presses that go
    // through shortcuts need an active window.
    if (!QTest::qWaitForWindowActive(sheet.get())) qWarning("sheet not active");
  }
};

}  // namespace

class NewSessionSheetTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void LoadsAgentsAndGatesAttachmentsOnTheChoice() {
    Fixture f(false);
    QVERIFY(f.sheet->where() == nullptr);
    QVERIFY(f.sheet->header()->subtitle()->full_text().startsWith("In Fix "));
    QVERIFY(!f.sheet->header()->subtitle()->full_text().contains('\x1b'));
    // Loading: no status, Start off, only "Choose…".
    QVERIFY(!f.sheet->start_button()->isEnabled());
    QVERIFY(f.sheet->status()->isHidden());
    QCOMPARE(f.sheet->agent_picker()->count(), 1);
    QVERIFY(f.fake.Answer(0, Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } agents { name: "codex" })")));
    QCOMPARE(f.sheet->status()->text(), QString("Pick an agent"));
    QCOMPARE(f.sheet->agent_picker()->itemText(0), QString("Choose…"));
    QVERIFY(!f.sheet->composer()->editor()->Attaching());
    QVERIFY(f.sheet->hint()->isHidden());
    // setCurrentIndex alone does not emit activated, which Qt keeps for a user's choice, so the
    // test emits it by hand. Index 2 is codex: "Choose…" is 0 and claude is 1.
    f.sheet->agent_picker()->setCurrentIndex(2);
    Q_EMIT f.sheet->agent_picker()->activated(2);
    QCOMPARE(f.model.agent(), std::optional<std::string>("codex"));
    QCOMPARE(f.sheet->agent_picker()->count(), 2);  // no way back to none
    QVERIFY(f.sheet->composer()->editor()->Attaching());
    QVERIFY(!f.sheet->hint()->isHidden());
    QVERIFY(f.sheet->start_button()->isEnabled());

    // The subtitle follows the live title; once gone it keeps the last one.
    f.live->set_title("Renamed");
    f.sheet->Refresh();
    QCOMPARE(f.sheet->header()->subtitle()->full_text(), QString("In Renamed"));
    f.live.reset();
    f.sheet->Refresh();
    // With live empty, the expected title is the one the model was built with, not "Renamed".
    QVERIFY(f.sheet->header()->subtitle()->full_text().startsWith("In Fix "));
    QCOMPARE(f.sheet->status()->text(), QString("The workspace is gone"));
    QVERIFY(!f.sheet->start_button()->isEnabled());
  }

  // Calls are numbered in the order the fake records them: 0 lists the agents, 1 is the start that
  // fails, 2 the one that succeeds.
  void ReturnStartsOnceAndAFailureKeepsTheSheet() {
    Fixture f(true);
    QVERIFY(f.fake.Answer(0, Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } default_agent: "claude")")));
    QTest::keyClicks(f.sheet->composer()->editor(), "fix it");
    QCOMPARE(f.model.prompt(), "fix it");
    QTest::keyClick(f.sheet.get(), Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(f.model.creating());
    QCOMPARE(f.sheet->status()->text(), QString("Starting…"));
    QVERIFY(!f.sheet->cancel_button()->isEnabled());
    // A second press and Escape while it runs do nothing.
    QTest::keyClick(f.sheet.get(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(f.sheet.get(), Qt::Key_Escape);
    QCOMPARE(f.closed, 0);
    // Still the agent list and one start: the second chord added no call.
    QCOMPARE(f.fake.calls().size(), size_t(2));
    QVERIFY(f.fake.Fail(1, errs::New("no pty")));
    QTRY_VERIFY(!f.model.creating());
    QVERIFY(f.sheet->problem() != nullptr);
    QVERIFY(f.sheet->problem()->message()->text().startsWith("Could not start the agent: "));
    QCOMPARE(f.closed, 0);

    f.sheet->start_button()->click();
    QCOMPARE(f.fake.calls().size(), size_t(3));
    QVERIFY(f.fake.Answer(2, std::string("s7")));
    QTRY_COMPARE(f.started, std::vector<std::string>{"s7"});
    QCOMPARE(f.closed, 1);
  }

  void NewWorkspaceHandsOverWhatWasTyped() {
    Fixture f(true);
    QVERIFY(f.sheet->where() != nullptr);
    QVERIFY(f.fake.Answer(0, Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } default_agent: "claude")")));
    QTest::keyClicks(f.sheet->composer()->editor(), "look");
    QList<QAction*> entries = f.sheet->where()->menu()->actions();
    QCOMPARE(entries[1]->text(), QString("New workspace"));
    entries[1]->trigger();
    QCOMPARE(f.closed, 1);
    QCOMPARE(*f.handed_agent, std::optional<std::string>("claude"));
    QCOMPARE(f.handed_prompt, "look");
    // Compares addresses: the receiver must get this same attachment source, not a copy of it.
    QCOMPARE(f.handed_attachments.get(), static_cast<AttachmentSource*>(f.attachments.get()));
    // Escape while idle cancels.
    Fixture g(true);
    QTest::keyClick(g.sheet.get(), Qt::Key_Escape);
    QCOMPARE(g.closed, 1);
  }
};

// QTEST_MAIN supplies main and the QApplication that widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in this .cc.
QTEST_MAIN(NewSessionSheetTest)
#include "new_session_sheet_test.moc"
