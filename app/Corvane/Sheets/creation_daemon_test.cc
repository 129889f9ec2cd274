// The creation models against the real orvikd on real repositories with a
// bare origin: a worktree made with an agent session whose staged
// attachment reaches the session's folder; a failing setup script, then
// the setup run again once it is fixed; a session in an existing workspace.
#include <QDir>
#include <QFile>
#include <QTest>

#include "app/Corvane/Sheets/creation_daemon_rig.h"
#include "app/Corvane/Sheets/creation_model.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sheets/session_creation_model.h"

using corvane::sheets::CreationModel;
using corvane::sheets::PromptAttachments;
using corvane::sheets::SessionCreationModel;
using corvane::sheets::testing::CreationRig;
using corvane::sheets::testing::kAgent;
using corvane::sheets::testing::kDaemonWaitMs;
using corvane::vitrel::DropItem;
namespace v1 = corvane::v1;
using Outcome = CreationModel::Outcome;

namespace {

// A file that can't be opened reads as empty bytes, the same as a file with no content, so a
// comparison with expected text fails on it instead of crashing.
QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files of a folder with their contents.
std::map<QString, QByteArray> Files(const QString& folder) {
  // Keyed by bare file name, so the order doesn't depend on the file system. A missing folder
  // gives an empty map, and subfolders are not entered.
  std::map<QString, QByteArray> out;
  for (const QString& name : QDir(folder).entryList(QDir::Files)) out[name] = Read(folder + "/" + name);
  return out;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, and each builds its own rig, so no
// repository or daemon state passes from one to the next. The timed QTRY macros keep the event
// loop turning while they wait, which is what lets the daemon's replies reach the model's
// callbacks.
class CreationDaemonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void AWorktreeWithAnAgentAndAStagedAttachment() {
    CreationRig rig;
    rig.Start();
    v1::Project project = rig.AddRepo("repo");
    QVERIFY(!project.id().empty());
    // Shared, because the test goes on adding and inspecting attachments that the model also
    // holds.
    auto attachments = std::make_shared<PromptAttachments>(&rig.live.commands);
    CreationModel model(project, rig.Workspaces(project.id()), attachments);
    QCOMPARE(model.destination(), CreationModel::Where::kWorktree);

    QFuture<void> loaded = model.Load(&rig.live.commands);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.isFinished(), kDaemonWaitMs);
    QCOMPARE(model.error(), std::nullopt);
    QVERIFY(!model.name().empty());
    QVERIFY(model.branches());
    // The filter "ma" has to find both the local branch and its remote counterpart, with the local
    // one first.
    QCOMPARE(model.FilteredBranches("ma").size(), size_t(2));
    QCOMPARE(model.FilteredBranches("ma")[0].name(), "main");
    QCOMPARE(model.FilteredBranches("ma")[1].name(), "origin/main");
    bool listed = false;
    for (const v1::AgentInfo& a : model.agents()) listed = listed || a.name() == kAgent;
    QVERIFY(listed);

    // A name set here is an edit and raises the form's version, so the preview is asked for only
    // afterwards. The agent and the prompt don't raise it.
    model.SetName("feat");
    model.SetAgent(std::string(kAgent));
    model.SetPrompt("fix the tests");
    attachments->Add({DropItem::Store("notes.txt", "staged bytes")});
    QFuture<void> previewed = model.RefreshPreview(&rig.live.commands);
    QTRY_VERIFY_WITH_TIMEOUT(previewed.isFinished(), kDaemonWaitMs);
    QVERIFY2(!model.preview_error(), model.preview_error().value_or("").c_str());
    QVERIFY(model.preview());
    QCOMPARE(model.preview()->problems_size(), 0);
    QVERIFY(model.NameHelper().value_or("").starts_with("Branch "));
    // Staging runs apart from the preview, so its end is awaited separately before the item's
    // state is checked.
    QTRY_VERIFY_WITH_TIMEOUT(!attachments->IsBusy(), kDaemonWaitMs);
    QCOMPARE(attachments->items()[0].state, PromptAttachments::Item::State::kStaged);

    // Started and not queued, because the preview just received answers the form's current version
    // and lists no problems.
    QCOMPARE(model.RequestCreate(&rig.live.commands), CreationModel::Submit::kStarted);
    QVERIFY(model.running());
    // The future is copied out now, because the model clears running() as soon as the task ends.
    QFuture<Outcome> running = *model.running();
    QTRY_VERIFY_WITH_TIMEOUT(running.isFinished(), kDaemonWaitMs);
    Outcome outcome = running.result();
    QVERIFY2(outcome.kind == Outcome::Kind::kReady, outcome.text.c_str());
    QVERIFY(outcome.session);
    QCOMPARE(model.created()->id(), outcome.workspace.id());
    QVERIFY(model.result_line().value_or("").starts_with("Created at "));
    const QString worktree = QString::fromStdString(outcome.workspace.path());
    QVERIFY(QFileInfo(worktree + "/README").isFile());

    // The agent ran in the worktree with the prompt, and the staged file
    // was claimed into the session's folder.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.AgentRan().isEmpty(), kDaemonWaitMs);
    QStringList ran = rig.AgentRan().split('\n');
    // The first line of the agent's record is the folder it ran in. Both sides are made canonical,
    // so a symbolic link in the temporary path doesn't matter.
    QCOMPARE(QFileInfo(ran[0]).canonicalFilePath(), QFileInfo(worktree).canonicalFilePath());
    QVERIFY2(rig.AgentRan().contains("fix the tests"), qPrintable(rig.AgentRan()));
    std::map<QString, QByteArray> claimed = Files(rig.AttachmentFolder(*outcome.session));
    QCOMPARE(claimed.size(), size_t(1));
    QCOMPARE(claimed.begin()->second, QByteArray("staged bytes"));
    // Once a workspace is created the form can't be submitted a second time.
    QVERIFY(!model.CanSubmit());
    rig.live.stream.Stop();
  }

  void AFailedSetupRunsAgainOnceFixed() {
    CreationRig rig;
    rig.Start();
    v1::Project project = rig.AddRepo("repo");
    QVERIFY(!project.id().empty());
    const QString script = rig.live.home.Path() + "/setup.sh";
    // Writes the script and then gives it to the project through the command line tool. The file
    // is closed first so that the tool reads the full text.
    auto set_setup = [&](const QByteArray& text) {
      QFile f(script);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(text);
      f.close();
      auto ran = rig.live.home.Orvik({"project", "config", "repo", "--setup-file", script});
      QVERIFY2(ran.code == 0, ran.err.constData());
    };
    // Writes one line to each output stream and exits with 3. The raw escape byte 0x1b must come
    // back as the visible symbol U+241B, which shows that the output was escaped before it reached
    // the form.
    set_setup("echo building\necho 'no compiler\x1b' >&2\nexit 3\n");

    CreationModel model(project, rig.Workspaces(project.id()), std::make_shared<PromptAttachments>(&rig.live.commands));
    model.SetName("setup");
    model.SetAgent(std::string(kAgent));
    model.SetPrompt("go");
    // Quick create: no load and no preview.
    QFuture<Outcome> first = model.Run([&] { return model.Create(&rig.live.commands); });
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), kDaemonWaitMs);
    Outcome failed = first.result();
    QVERIFY2(failed.kind == Outcome::Kind::kSetupFailed, failed.text.c_str());
    QVERIFY2(failed.text.find("building") != std::string::npos, failed.text.c_str());
    QVERIFY(failed.text.find("no compiler\u241b") != std::string::npos);
    // The form shows the same escaped text that the outcome carries.
    QCOMPARE(model.setup_output(), std::optional(failed.text));
    // The agent asked for must not start while setup has failed.
    QVERIFY(rig.AgentRan().isEmpty());

    set_setup("echo fixed\n");
    QFuture<Outcome> again = model.Run([&] { return model.RunSetupAgain(&rig.live.commands); });
    QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), kDaemonWaitMs);
    Outcome ready = again.result();
    QVERIFY2(ready.kind == Outcome::Kind::kReady, ready.text.c_str());
    // The second run repairs the workspace already made, so the id stays the same.
    QCOMPARE(ready.workspace.id(), failed.workspace.id());
    QVERIFY(ready.session);
    QCOMPARE(model.setup_output(), std::nullopt);
    QCOMPARE(model.error(), std::nullopt);
    // The session asked for at creation started with the setup.
    QTRY_VERIFY_WITH_TIMEOUT(rig.AgentRan().contains("go"), kDaemonWaitMs);
    rig.live.stream.Stop();
  }

  void AProjectThatVanishesUnderTheForm() {
    CreationRig rig;
    rig.Start();
    v1::Project project = rig.AddRepo("repo");
    QVERIFY(!project.id().empty());
    CreationModel model(project, rig.Workspaces(project.id()), std::make_shared<PromptAttachments>(&rig.live.commands));
    model.SetName("gone");
    QFuture<void> previewed = model.RefreshPreview(&rig.live.commands);
    QTRY_VERIFY_WITH_TIMEOUT(previewed.isFinished(), kDaemonWaitMs);
    QVERIFY(model.CanCreate());

    auto removed = rig.live.home.Orvik({"project", "rm", "repo"});
    QVERIFY2(removed.code == 0, removed.err.constData());
    // Removal happens outside the model, so the test waits until the live state has lost the
    // project before it edits the form again.
    QTRY_VERIFY_WITH_TIMEOUT(rig.live.state.projects().empty(), kDaemonWaitMs);
    // The next edit's answer says why; nothing can be created from it.
    model.SetName("gone2");
    previewed = model.RefreshPreview(&rig.live.commands);
    QTRY_VERIFY_WITH_TIMEOUT(previewed.isFinished(), kDaemonWaitMs);
    QVERIFY(model.preview_error());
    QCOMPARE(model.preview(), std::nullopt);
    // Nothing, and not queued: the failed preview already counts as the answer for this version,
    // so there is no later answer to wait for.
    QCOMPARE(model.RequestCreate(&rig.live.commands), CreationModel::Submit::kNothing);
    QVERIFY(!model.running());
    // Asked anyway (a quick create), the daemon refuses and the form says so.
    QFuture<Outcome> created = model.Run([&] { return model.Create(&rig.live.commands); });
    QTRY_VERIFY_WITH_TIMEOUT(created.isFinished(), kDaemonWaitMs);
    QCOMPARE(created.result().kind, Outcome::Kind::kFailed);
    QVERIFY2(created.result().text.starts_with("Could not create the workspace: "), created.result().text.c_str());
    QCOMPARE(model.created(), std::nullopt);
    QVERIFY(rig.live.state.workspaces().empty());
    rig.live.stream.Stop();
  }

  void ASessionInAnExistingWorkspace() {
    CreationRig rig;
    rig.Start();
    v1::Project project = rig.AddRepo("repo");
    QVERIFY(!project.id().empty());
    std::vector<v1::Workspace> workspaces = rig.Workspaces(project.id());
    // The project starts with a single workspace, and the session is created in that one.
    QCOMPARE(workspaces.size(), size_t(1));
    const std::string id = workspaces[0].id();
    auto attachments = std::make_shared<PromptAttachments>(&rig.live.commands);
    // Looks the workspace up in the live state at each call, so the model sees its current form,
    // or nothing once it is gone. The lambda refers to id, which is declared before the model and
    // so outlives it.
    SessionCreationModel model(workspaces[0], true, attachments, [&]() -> std::optional<v1::Workspace> {
      auto it = rig.live.state.workspaces().find(id);
      if (it == rig.live.state.workspaces().end()) return std::nullopt;
      return it->second;
    });
    QFuture<void> loaded = model.Load(&rig.live.commands);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.isFinished(), kDaemonWaitMs);
    QCOMPARE(model.error(), std::nullopt);
    model.SetAgent(std::string(kAgent));
    QCOMPARE(model.Validation(), std::nullopt);
    QVERIFY(!model.PromptTypedIn());
    // One attachment brings its own bytes and the other names a file on disk. Only the first ends
    // up in the session's folder, which is why one file is expected below.
    attachments->Add({DropItem::Store("shot.png", "not really a png"), DropItem::Path(rig.live.home.Path() + "/agent.sh")});
    QFuture<std::optional<std::string>> started = model.Create(&rig.live.commands);
    QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), kDaemonWaitMs);
    QVERIFY2(started.result(), model.error().value_or("").c_str());
    // The reply to the call and the update of the live state arrive separately, so the session may
    // not be listed yet when the call finishes.
    QTRY_VERIFY_WITH_TIMEOUT(rig.live.state.sessions().count(*started.result()) == 1, kDaemonWaitMs);
    std::map<QString, QByteArray> claimed = Files(rig.AttachmentFolder(*started.result()));
    QCOMPARE(claimed.size(), size_t(1));
    QCOMPARE(claimed.begin()->second, QByteArray("not really a png"));
    rig.live.stream.Stop();
  }
};

// Supplies main(). The moc output is included below it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(CreationDaemonTest)
#include "creation_daemon_test.moc"
