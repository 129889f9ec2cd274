// The new agent session's model against the recording fake: the default
// agent, the validation order, and the request it sends.
#include <google/protobuf/text_format.h>

#include <QTest>

#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/session_creation_model.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::sheets::PromptAttachments;
using corvane::sheets::SessionCreationModel;
using corvane::state::RecordingCommands;
using corvane::state::StagedAttachment;
using corvane::vitrel::DropItem;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;

namespace {

// Malformed text ends the whole test run through qFatal, so a typing error in a test's proto
// cannot pass as a half-filled message.
template <typename M>
M Parse(const std::string& text) {
  M m;
  if (!google::protobuf::TextFormat::ParseFromString(text, &m)) qFatal("bad text proto: %s", text.c_str());
  return m;
}

v1::Workspace Ready() { return Parse<v1::Workspace>(R"(id: "w1" status: WORKSPACE_STATUS_READY)"); }

// The order of the members matters: attachments takes the address of fake, and model takes
// attachments and a lambda that reads live through this. Members are built in this order and
// destroyed in reverse, so model goes first. A test changes live to alter what the model sees as
// the current workspace.
struct Sheet {
  RecordingCommands fake;
  std::shared_ptr<PromptAttachments> attachments = std::make_shared<PromptAttachments>(&fake);
  std::optional<v1::Workspace> live = Ready();
  SessionCreationModel model{Ready(), true, attachments, [this] { return live; }};
};

}  // namespace

class SessionCreationModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Covers an exact match, a default that differs only in case, and a default with no agents
  // listed at all; then the same rule as Load applies it.
  void TheDefaultAgentOnlyWhenListed() {
    QCOMPARE(SessionCreationModel::DefaultAgent(Parse<v1::ListAgentsResponse>(
                 R"(agents { name: "claude" } agents { name: "codex" } default_agent: "codex")")),
             std::optional<std::string>("codex"));
    QCOMPARE(SessionCreationModel::DefaultAgent(
                 Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } default_agent: "Claude")")),
             std::nullopt);
    QCOMPARE(SessionCreationModel::DefaultAgent(Parse<v1::ListAgentsResponse>(R"(default_agent: "claude")")),
             std::nullopt);

    Sheet s;
    s.model.Load(&s.fake);
    // Calls are addressed by index in the order they were made; Load's listing is the first, so it
    // is 0.
    QVERIFY(s.fake.Answer(0, Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } default_agent: "aider")")));
    QCOMPARE(s.model.agent(), std::nullopt);
    QVERIFY(s.model.loaded());
    // The list is not empty, only its default is unknown, hence this text and not "No agents are
    // configured".
    QCOMPARE(s.model.Validation(), std::optional<std::string>("Pick an agent"));

    // A choice made while the list loads stays, listed or not.
    Sheet chosen;
    chosen.model.Load(&chosen.fake);
    chosen.model.SetAgent("mine");
    QVERIFY(chosen.fake.Answer(0, Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } default_agent: "claude")")));
    QCOMPARE(chosen.model.agent(), std::optional<std::string>("mine"));
    // "mine" is not in the list, so the answer is false although the listed "claude" does not set
    // prompt_on_argv.
    QVERIFY(!chosen.model.PromptTypedIn());
  }

  // Once an agent is set, the problems are added from the lowest rank to the highest and none is
  // removed. Each new text therefore proves that its check comes before those of the problems
  // still present.
  void ValidationInOrder() {
    Sheet s;
    QCOMPARE(s.model.Validation(), std::optional<std::string>("No agents are configured"));
    s.model.Load(&s.fake);
    // The escape character must come out as the visible symbol U+241B in the error text.
    QVERIFY(s.fake.Fail(0, errs::New("down\x1b")));
    QCOMPARE(s.model.error(), std::optional<std::string>("Could not list the agents: down\u241b"));
    QCOMPARE(s.model.Validation(), std::optional<std::string>("No agents are configured"));
    QVERIFY(s.model.loaded());

    s.model.SetAgent("claude");
    QCOMPARE(s.model.Validation(), std::nullopt);
    s.attachments->Add({DropItem::TooLarge("big.bin")});
    QCOMPARE(s.model.Validation(), std::optional<std::string>("Remove the attachment that could not be added"));
    // Only the live copy changes; the workspace stored in the model stays ready, so the new text
    // shows that the live one is asked.
    s.live->set_status(v1::WORKSPACE_STATUS_SETTING_UP);
    QCOMPARE(s.model.Validation(), std::optional<std::string>("The workspace is not ready"));
    s.live.reset();
    QCOMPARE(s.model.Validation(), std::optional<std::string>("The workspace is gone"));

    // Without a live lookup the stored workspace counts.
    SessionCreationModel stored(Ready(), false, std::make_shared<PromptAttachments>(nullptr), nullptr);
    stored.SetAgent("claude");
    QCOMPARE(stored.Validation(), std::nullopt);
  }

  // The calls run through one numbering: 0 lists the agents, 1 stages the image, 2 creates the
  // session and 3 is the second attempt.
  void CreateSendsTheAgentAsTyped() {
    Sheet s;
    s.model.Load(&s.fake);
    QVERIFY(s.fake.Answer(0, Parse<v1::ListAgentsResponse>(
                                 R"(agents { name: "claude" prompt_on_argv: false } agents { name: "codex" prompt_on_argv: true } default_agent: "claude")")));
    QCOMPARE(s.model.agent(), std::optional<std::string>("claude"));
    QVERIFY(s.model.PromptTypedIn());
    s.model.SetAgent("codex");
    QVERIFY(!s.model.PromptTypedIn());
    // Blanks only, to show that the prompt is sent without trimming.
    s.model.SetPrompt("   ");
    // The stored item needs a staging call of its own, while the path goes into the request
    // directly.
    s.attachments->Add({DropItem::Store("shot.png", "P"), DropItem::Path("/etc/hostname")});
    QFuture<std::optional<std::string>> started = s.model.Create(&s.fake);
    QVERIFY(s.model.creating());
    // The listing and the staging only: CreateSession is held back until the staging is answered.
    QCOMPARE(s.fake.calls().size(), size_t(2));
    QVERIFY(s.fake.Answer(1, StagedAttachment{"st1", "/x"}));
    // Comparing the whole text also catches a field set by accident. It fixes the order of the
    // attachments as added, and that the staged one is sent by its id "st1", not by its path "/x".
    QCOMPARE(std::any_cast<v1::CreateSessionRequest>(s.fake.calls().at(2).request).ShortDebugString(),
             R"(workspace_id: "w1" role: SESSION_ROLE_AGENT agent_kind: "codex" cols: 80 rows: 24 prompt: "   " )"
             R"(start_on_attach: true attachments { staged_id: "st1" } attachments { path: "/etc/hostname" })");
    QVERIFY(s.fake.Answer(2, std::string("s9")));
    QVERIFY(started.isFinished());
    QCOMPARE(started.result(), std::optional<std::string>("s9"));
    QVERIFY(!s.model.creating());
    QCOMPARE(s.model.error(), std::nullopt);

    // The image is already staged, so there is nothing to wait for and the request goes out at
    // once as call 3.
    QFuture<std::optional<std::string>> failed = s.model.Create(&s.fake);
    QVERIFY(s.fake.Fail(3, errs::New("not connected to orvikd")));
    QCOMPARE(failed.result(), std::nullopt);
    QCOMPARE(s.model.error(), std::optional<std::string>("Could not start the agent: not connected to orvikd"));
  }

  void CreateStopsOnAnAttachmentThatFailsWhileWaiting() {
    Sheet s;
    s.model.SetAgent("claude");
    s.attachments->Add({DropItem::Store("shot.png", "P")});
    QFuture<std::optional<std::string>> started = s.model.Create(&s.fake);
    QVERIFY(!started.isFinished());
    // The failure arrives during Create's wait, so it is the check after the wait that must catch
    // it.
    QVERIFY(s.fake.Fail(0, errs::New("disk full")));
    QCOMPARE(started.result(), std::nullopt);
    QCOMPARE(s.model.error(), std::optional<std::string>("An attachment could not be added; remove it to continue"));
    QVERIFY(!s.model.creating());
    // Still just the staging call, so no session was requested.
    QCOMPARE(s.fake.calls().size(), size_t(1));
  }

  void CreateWithoutAnAgentDoesNothing() {
    Sheet s;
    s.model.Load(&s.fake);
    QVERIFY(s.fake.Fail(0, errs::New("x")));
    QFuture<std::optional<std::string>> started = s.model.Create(&s.fake);
    QCOMPARE(started.result(), std::nullopt);
    QVERIFY(!s.model.creating());
    // Load's error survives because Create returns before it clears the error.
    QCOMPARE(s.model.error(), std::optional<std::string>("Could not list the agents: x"));
    QCOMPARE(s.fake.calls().size(), size_t(1));
  }
};

// The model is a plain QObject without widgets, so a core application is enough.
QTEST_GUILESS_MAIN(SessionCreationModelTest)
#include "session_creation_model_test.moc"
