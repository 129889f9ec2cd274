// ProjectSettingsModel over the recording commands: the smallest update
// request, the load order, save, the source switch and approval with its
// refusal and mismatch texts, and the two pure helpers.
#include "app/Corvane/Sheets/project_settings_model.h"

#include <QTest>

#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::sheets::ProjectSettingsModel;
using corvane::state::DaemonError;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 60000;

// The baseline behind the expected request texts below, so a change here changes them too. Agent,
// teardown and quick create are left unset on purpose for the cases that depend on empty or
// missing values.
v1::Project Local() {
  v1::Project p;
  p.set_id("p1");
  p.set_name("alpha");
  p.set_is_git(true);
  p.set_base_branch("main");
  p.set_workspace_default(v1::WORKSPACE_KIND_WORKTREE);
  p.set_config_source(v1::CONFIG_SOURCE_LOCAL);
  p.mutable_config()->add_copy_files("a");
  p.mutable_config()->add_copy_files("b");
  p.mutable_config()->set_setup("make\n");
  // Unspecified, while the form shows REMOVE; the pair must not count as an edit.
  p.set_finished_reviews(v1::FINISHED_REVIEWS_UNSPECIFIED);
  return p;
}

// Keeps the config's "make\n" beside the repository's "echo hi\n", so a test that reads setup()
// can tell which of the two the model used. The scripts are not marked approved.
v1::Project Repo() {
  v1::Project p = Local();
  p.set_config_source(v1::CONFIG_SOURCE_REPO);
  v1::RepoScripts* s = p.mutable_repo_scripts();
  s->set_setup("echo hi\n");
  s->set_setup_sha256("aa");
  s->set_teardown_sha256("bb");
  s->set_setup_path(".corvane/setup.sh");
  return p;
}

// Loads the model: GetProject, ListAgents and (git) ListBranches answered.
void Loaded(ProjectSettingsModel& model, RecordingCommands& fake, const v1::Project& project) {
  QFuture<void> f = model.Load(&fake);
  // Load has just recorded GetProject as the newest call, so its index is the last one. Taking it
  // from the size lets the helper work on a recorder that already holds calls.
  size_t first = fake.calls().size() - 1;
  // This answer has to come first, since the model makes the other two calls only when it arrives.
  // A failing QVERIFY leaves only this helper; the calling test goes on, though it is marked
  // failed.
  QVERIFY(fake.Answer(first, project));
  QVERIFY(fake.Answer(first + 1, v1::ListAgentsResponse()));
  if (project.is_git()) QVERIFY(fake.Answer(first + 2, v1::ListBranchesResponse()));
  QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, kWaitMs));
  QVERIFY(model.loaded());
}

}  // namespace

// Each private slot is one test run by Qt Test. They build their own recorder and model, so no
// state passes from one to the next.
class ProjectSettingsModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs one table of edits against UpdateRequest. Comparing the whole request as text also proves
  // that no further field was set, because the text form prints the fields that are set.
  void RequestIsTheSmallest() {
    struct Case {
      const char* name;
      // Applied before the model is built, so it shapes the baseline, whereas edit acts on the
      // form afterwards. An empty function means that step is skipped.
      std::function<void(v1::Project&)> base;
      std::function<void(ProjectSettingsModel&)> edit;
      std::optional<std::string> sent;  // the request as text; none for no request
    };
    // Where a config is expected, it holds "quick_create: false" although the baseline has none,
    // because the model always sets that field. Agent and teardown are missing from the text
    // because they are empty.
    const std::vector<Case> cases = {
        {"untouched", nullptr, nullptr, std::nullopt},
        {"unspecified reviews shown as remove", nullptr,
         [](auto& m) { m.SetFinishedReviews(v1::FINISHED_REVIEWS_REMOVE); }, std::nullopt},
        {"archive chosen", nullptr, [](auto& m) { m.SetFinishedReviews(v1::FINISHED_REVIEWS_ARCHIVE); },
         "id: \"p1\" finished_reviews: FINISHED_REVIEWS_ARCHIVE"},
        {"pinned base never sent", [](auto& p) { p.set_base_from_repo(true); },
         [](auto& m) { m.SetBaseBranch("dev"); }, std::nullopt},
        {"pinned kind never sent", [](auto& p) { p.set_workspace_default_from_repo(true); },
         [](auto& m) { m.SetWorkspaceDefault(v1::WORKSPACE_KIND_CHECKOUT); }, std::nullopt},
        {"cleared base sent empty", nullptr, [](auto& m) { m.SetBaseBranch(""); }, "id: \"p1\" base_branch: \"\""},
        {"polling alone", nullptr, [](auto& m) { m.SetPrPolling(true); }, "id: \"p1\" pr_polling: true"},
        {"repo source ignores config edits", [](auto& p) { p.set_config_source(v1::CONFIG_SOURCE_REPO); },
         [](auto& m) {
           // Edits every field that belongs to the config; with the repository as the source none
           // of them may lead to a request.
           m.SetAgent("codex");
           m.SetQuickCreate(true);
           m.SetCopyFiles("z");
           m.SetSetup("x");
           m.SetTeardown("y");
         },
         std::nullopt},
        {"reformatted copy files", nullptr, [](auto& m) { m.SetCopyFiles("a\n\n  b \t"); }, std::nullopt},
        {"reordered copy files send the whole config", nullptr, [](auto& m) { m.SetCopyFiles("b\na"); },
         "id: \"p1\" config { copy_files: \"b\" copy_files: \"a\" setup: \"make\\n\" quick_create: false }"},
        {"unset quick create counts as false", nullptr, [](auto& m) { m.SetQuickCreate(false); }, std::nullopt},
        {"quick create on", nullptr, [](auto& m) { m.SetQuickCreate(true); },
         "id: \"p1\" config { copy_files: \"a\" copy_files: \"b\" setup: \"make\\n\" quick_create: true }"},
        {"trailing line feed is a change", nullptr, [](auto& m) { m.SetSetup("make\n\n"); },
         "id: \"p1\" config { copy_files: \"a\" copy_files: \"b\" setup: \"make\\n\\n\" quick_create: false }"},
    };
    for (const Case& c : cases) {
      v1::Project p = Local();
      if (c.base) c.base(p);
      // Neither Load nor a lookup callback is needed, as the request is computed from the form and
      // the baseline alone.
      ProjectSettingsModel model(p);
      if (c.edit) c.edit(model);
      std::optional<v1::UpdateProjectRequest> request = model.UpdateRequest();
      // Checked before the texts, so that c.sent is known to hold a value when it is dereferenced
      // below.
      QVERIFY2(request.has_value() == c.sent.has_value(), c.name);
      QCOMPARE(model.HasChanges(), c.sent.has_value());
      if (request) QVERIFY2(request->ShortDebugString() == *c.sent, (std::string(c.name) + ": " + request->ShortDebugString()).c_str());
    }
  }

  void LoadsProjectThenAgentsAndBranches() {
    RecordingCommands fake;
    ProjectSettingsModel model(Local());
    QFuture<void> f = model.Load(&fake);
    // The agents and branches calls must not go out before the project is answered.
    QCOMPARE(fake.calls().size(), 1u);
    QCOMPARE(fake.calls()[0].name, "GetProject");
    v1::Project answered = Local();
    // Differs from the project the model was built with, so finding "trunk" in the form later
    // proves that it was refilled from the answer.
    answered.set_base_branch("trunk");
    QVERIFY(fake.Answer(0, answered));
    QCOMPARE(fake.calls().size(), 3u);
    QCOMPARE(fake.calls()[1].name, "ListAgents");
    QCOMPARE(fake.calls()[2].name, "ListBranches");
    // Answered only to the second model below; for the first one the listing fails.
    v1::ListBranchesResponse branches;
    branches.add_local()->set_name("zeta");
    branches.add_local()->set_name("Trunk");
    branches.add_remote()->set_name("trunk");
    branches.add_remote()->set_name("");
    // The branches fail while the agents are still due, so the count drops from 2 to 1 and the
    // future must stay open.
    QVERIFY(fake.Fail(2, DaemonError{DaemonError::Kind::kFailed, "no \x1b git"}.ToError()));
    QVERIFY(!f.isFinished());
    v1::ListAgentsResponse agents;
    agents.add_agents()->set_name("claude");
    agents.add_agents()->set_name("codex");
    QVERIFY(fake.Answer(1, agents));
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, kWaitMs));
    QCOMPARE(model.base_branch(), "trunk");
    QCOMPARE(model.agents(), (std::vector<std::string>{"claude", "codex"}));
    // The control character comes out as its visible symbol, and the later success of the agents
    // does not wipe the branches' error.
    QCOMPARE(model.error(), std::optional<std::string>("no \u241b git"));
    // With no listing, the saved base branch is all that is left.
    QCOMPARE(model.Branches(), std::vector<std::string>{"trunk"});
    QVERIFY(!model.HasChanges());

    // Listed branches join the saved one, sorted by code point.
    RecordingCommands fake2;
    ProjectSettingsModel second(Local());
    QFuture<void> g = second.Load(&fake2);
    QVERIFY(fake2.Answer(0, Local()));
    QVERIFY(fake2.Answer(2, branches));
    QVERIFY(fake2.Answer(1, v1::ListAgentsResponse()));
    QVERIFY(QTest::qWaitFor([&] { return g.isFinished(); }, kWaitMs));
    // Capitals have lower code points, so "Trunk" sorts before "main", and it stays apart from
    // "trunk". The empty remote name is gone and "main" comes from the project itself.
    QCOMPARE(second.Branches(), (std::vector<std::string>{"Trunk", "main", "trunk", "zeta"}));

    // A folder gets no branch listing.
    RecordingCommands fake3;
    v1::Project folder = Local();
    folder.set_is_git(false);
    // Cleared as well, because Branches adds the saved base branch and would otherwise return
    // "main".
    folder.set_base_branch("");
    ProjectSettingsModel third(folder);
    Loaded(third, fake3, folder);
    // The project and the agents only.
    QCOMPARE(fake3.calls().size(), 2u);
    QVERIFY(third.Branches().empty());
  }

  void FailedLoadKeepsTheForm() {
    RecordingCommands fake;
    ProjectSettingsModel model(Local());
    QFuture<void> f = model.Load(&fake);
    QVERIFY(fake.Fail(0, DaemonError{DaemonError::Kind::kNotConnected, ""}.ToError()));
    // Checked without waiting, so the test relies on the handler having run by the time Fail
    // returns.
    QVERIFY(f.isFinished());
    QVERIFY(!model.loaded());
    QCOMPARE(model.error(), std::optional<std::string>("not connected to orvikd"));
    // Makes a real edit, so that the missing load is what stops Save and not an empty request.
    model.SetPrPolling(true);
    QFuture<bool> saved = model.Save(&fake);
    QVERIFY(saved.isFinished() && !saved.result());
    QCOMPARE(fake.calls().size(), 1u);
  }

  void SavesAndRefillsFromTheAnswer() {
    RecordingCommands fake;
    ProjectSettingsModel model(Local());
    Loaded(model, fake, Local());
    size_t before = fake.calls().size();
    // Loaded and idle but without edits: the future is finished at once and no call is recorded.
    QFuture<bool> nothing = model.Save(&fake);
    QVERIFY(nothing.isFinished() && !nothing.result());
    QCOMPARE(fake.calls().size(), before);

    model.SetBaseBranch("dev");
    QFuture<bool> saved = model.Save(&fake);
    QVERIFY(model.saving());
    // The edit is still unsaved here, so only the running save can be the reason for the refusal.
    QCOMPARE(model.Save(&fake).result(), false);  // busy
    QCOMPARE(fake.calls().size(), before + 1);
    // any_cast throws on another type, so this also checks which request was recorded.
    auto request = std::any_cast<v1::UpdateProjectRequest>(fake.calls()[before].request);
    QCOMPARE(request.ShortDebugString(), "id: \"p1\" base_branch: \"dev\"");
    v1::Project answer = Local();
    answer.set_base_branch("dev");
    QVERIFY(fake.Answer(before, answer));
    QVERIFY(saved.result());
    QVERIFY(!model.saving());
    // The answer has become the new baseline, so the edit no longer differs from it.
    QVERIFY(!model.HasChanges());

    // A failed save keeps the edits.
    model.SetAgent("codex");
    QFuture<bool> failed = model.Save(&fake);
    QVERIFY(fake.Fail(before + 1, DaemonError{DaemonError::Kind::kInvalid, "bad agent"}.ToError()));
    QVERIFY(!failed.result());
    // The form is refilled only on success, so the user can correct the value and try again.
    QCOMPARE(model.agent(), "codex");
    QCOMPARE(model.error(), std::optional<std::string>("bad agent"));
  }

  void SwitchesSourceOnlyWithoutEdits() {
    RecordingCommands fake;
    ProjectSettingsModel model(Local());
    Loaded(model, fake, Local());
    size_t before = fake.calls().size();
    model.SwitchSource(v1::CONFIG_SOURCE_LOCAL, &fake);  // the current one
    // Creates an unsaved edit; setting the teardown back to the baseline's empty text below
    // withdraws it and makes the switch possible.
    model.SetTeardown("rm -rf build");
    model.SwitchSource(v1::CONFIG_SOURCE_REPO, &fake);  // edits unsaved
    QCOMPARE(fake.calls().size(), before);
    model.SetTeardown("");

    QFuture<void> f = model.SwitchSource(v1::CONFIG_SOURCE_REPO, &fake);
    QCOMPARE(std::any_cast<v1::UpdateProjectRequest>(fake.calls()[before].request).ShortDebugString(),
             "id: \"p1\" config_source: CONFIG_SOURCE_REPO");
    v1::Project updated = Repo();
    // The update's answer carries no scripts, so the script text checked below can only come from
    // the second read.
    updated.clear_repo_scripts();
    QVERIFY(fake.Answer(before, updated));
    QCOMPARE(fake.calls()[before + 1].name, "GetProject");
    QVERIFY(fake.Answer(before + 1, Repo()));
    QVERIFY(f.isFinished());
    QCOMPARE(model.config_source(), v1::CONFIG_SOURCE_REPO);
    QCOMPARE(model.setup(), "echo hi\n");
    QVERIFY(model.repo_scripts().has_value());

    // The read afresh fails: the update's answer, no scripts.
    QFuture<void> back = model.SwitchSource(v1::CONFIG_SOURCE_LOCAL, &fake);
    // Index before + 2 is the update of the switch back, before + 3 the read that follows it.
    QVERIFY(fake.Answer(before + 2, Local()));
    QVERIFY(fake.Fail(before + 3, DaemonError{DaemonError::Kind::kFailed, "gone"}.ToError()));
    QVERIFY(back.isFinished());
    // Taken from the update's answer, since the read failed: the switch itself had gone through.
    QCOMPARE(model.config_source(), v1::CONFIG_SOURCE_LOCAL);
    QVERIFY(!model.repo_scripts().has_value());
    QCOMPARE(model.error(), std::optional<std::string>("gone"));
  }

  void ApprovesTheShownDigests() {
    struct Case {
      const char* name;
      std::optional<v1::RepoScripts> answer;  // none: the daemon refuses
      // Read only when there is no answer; the rows with an answer leave it at its default.
      DaemonError::Kind failure;
      std::optional<std::string> error;
      bool scripts_kept;
      bool approved;
    };
    v1::RepoScripts same = Repo().repo_scripts();
    same.set_approved(true);
    // The answer comes without the script text, so the text found afterwards must have been kept
    // from the copy shown.
    same.clear_setup();
    v1::RepoScripts other = same;
    // Only the setup digest differs, which must be enough to reject the whole answer.
    other.set_setup_sha256("cc");
    const std::vector<Case> cases = {
        {"matching answer", same, {}, std::nullopt, true, true},
        {"other digests", other, {}, ProjectSettingsModel::kScriptsChanged, false, false},
        {"refused", std::nullopt, DaemonError::Kind::kRefused, ProjectSettingsModel::kScriptsRefused, true, false},
        {"other failure", std::nullopt, DaemonError::Kind::kFailed, "boom", true, false},
    };
    for (const Case& c : cases) {
      RecordingCommands fake;
      ProjectSettingsModel model(Repo());
      Loaded(model, fake, Repo());
      size_t at = fake.calls().size();
      QFuture<void> f = model.Approve(&fake);
      // Exactly the digests from Repo(), setup before teardown.
      QCOMPARE(fake.CallLines()[at], (std::vector<std::string>{"ApproveScripts", "p1", "aa", "bb"}));
      if (c.answer) {
        v1::Project answer = Repo();
        *answer.mutable_repo_scripts() = *c.answer;
        QVERIFY(fake.Answer(at, answer));
      } else {
        // Both failing rows send the same message. Only the plain failure may show it; the refusal
        // has its own text.
        QVERIFY(fake.Fail(at, DaemonError{c.failure, "boom"}.ToError()));
      }
      QVERIFY2(f.isFinished(), c.name);
      QVERIFY2(model.error() == c.error, c.name);
      QVERIFY2(model.repo_scripts().has_value() == c.scripts_kept, c.name);
      // After a mismatch the text must be empty as well, not just the held scripts.
      QVERIFY2(model.setup() == (c.scripts_kept ? "echo hi\n" : ""), c.name);
      if (model.repo_scripts()) {
        QVERIFY2(model.repo_scripts()->approved() == c.approved, c.name);
        QCOMPARE(model.repo_scripts()->setup(), "echo hi\n");  // the shown text stays
      }
    }
  }

  void RemovedProjectChangesNothing() {
    RecordingCommands fake;
    // Captured by reference, so flipping it after the load makes the project vanish under a model
    // that is already loaded.
    bool present = true;
    ProjectSettingsModel model(Repo(), [&]() -> std::optional<v1::Project> {
      if (present) return Repo();
      return std::nullopt;
    });
    Loaded(model, fake, Repo());
    present = false;
    QVERIFY(model.Removed());
    size_t before = fake.calls().size();
    // Gives Save something to send, so that the removal is what stops it.
    model.SetPrPolling(true);
    QCOMPARE(model.Save(&fake).result(), false);
    // Withdraws the edit, since SwitchSource would otherwise refuse because of it. The local
    // source differs from the current one and scripts are held, so the removal alone stops the
    // next two calls.
    model.SetPrPolling(false);
    model.SwitchSource(v1::CONFIG_SOURCE_LOCAL, &fake);
    model.Approve(&fake);
    QCOMPARE(fake.calls().size(), before);
  }

  void SetupSummary() {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Setup: none"},
        {"make\n", "Setup: 1 line"},
        {"make", "Setup: 1 line"},
        {"a\nb", "Setup: 2 lines"},
        {"a\n\n", "Setup: 2 lines"},
    };
    for (const auto& [script, summary] : cases) {
      v1::Project p = Local();
      p.mutable_config()->set_setup(script);
      QCOMPARE(ProjectSettingsModel::SetupSummary(p), summary);
    }
    // Repo() still carries "make\n" in its config, so this shows that the source is looked at
    // before the text.
    QCOMPARE(ProjectSettingsModel::SetupSummary(Repo()), "Setup: from repo");
  }

  void NormalisedCopyFiles() {
    // Carriage return and line feeds leave empty lines, which are dropped. The tab and space
    // around "b" and the no-break space after "c" are trimmed, the vertical tab and form feed
    // separate entries, and the second "a" is kept.
    QCOMPARE(ProjectSettingsModel::NormalisedCopyFiles(" a\r\n\n\tb \u2028c\u00a0\vd\fa"),
             (std::vector<std::string>{"a", "b", "c", "d", "a"}));
    // Blank text gives an empty list, not a list with one empty entry.
    QVERIFY(ProjectSettingsModel::NormalisedCopyFiles("  \n\t").empty());
  }
};

// Runs on a QCoreApplication, which provides the event loop that qWaitFor needs without requiring
// a display.
QTEST_GUILESS_MAIN(ProjectSettingsModelTest)
#include "project_settings_model_test.moc"
