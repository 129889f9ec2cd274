// The new-workspace form's model against the recording fake, its answers
// given by hand in chosen orders: which answer belongs to which form, the
// fill rule, the queued create, the outcomes and their texts, the requests.
#include <google/protobuf/text_format.h>

#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/Sheets/creation_model.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::sheets::CreationModel;
using corvane::sheets::PromptAttachments;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;
using Outcome = CreationModel::Outcome;
using Mode = CreationModel::BranchMode;
using Where = CreationModel::Where;

namespace {

// A text that does not parse ends the whole run through qFatal, so a misspelled field cannot pass
// as an empty message and let a test succeed for the wrong reason. The bad text is printed with
// it.
template <typename M>
M Parse(const std::string& text) {
  M m;
  if (!google::protobuf::TextFormat::ParseFromString(text, &m)) qFatal("bad text proto: %s", text.c_str());
  return m;
}

// Names no default workspace kind, so a form for this project starts as a worktree. Tests of the
// checkout have to call SetDestination themselves.
v1::Project GitProject() { return Parse<v1::Project>(R"(id: "p1" name: "repo" is_git: true)"); }

// Two workspaces that tests refer to by id. w0 is the checkout, where a checkout session starts.
// w1 is a worktree whose title differs from its name, so a test can tell which of the two
// WorkspaceName returns.
std::vector<v1::Workspace> Workspaces() {
  return {Parse<v1::Workspace>(R"(id: "w0" kind: WORKSPACE_KIND_CHECKOUT name: "checkout" status: WORKSPACE_STATUS_READY)"),
          Parse<v1::Workspace>(R"(id: "w1" kind: WORKSPACE_KIND_WORKTREE name: "feat" title: "Feature")")};
}

// Without text this is an empty answer, which still counts as a clean one: it has no problems, but
// also no slug, branch or default agent.
v1::PreviewWorkspaceResponse Preview(const std::string& text = "") {
  return Parse<v1::PreviewWorkspaceResponse>(text);
}

// The request of call index, as text.
template <typename M>
std::string RequestText(const RecordingCommands& fake, size_t index) {
  // M must be exactly the type recorded for that call: std::any_cast throws on another type, and
  // at() throws on an index past the last call. The text is a single line with the fields in
  // field-number order, which is why the expected strings below do not follow the order of the
  // setters.
  return std::any_cast<M>(fake.calls().at(index).request).ShortDebugString();
}

// A form with its own fake daemon. The order of the members matters: attachments is built with the
// address of fake, and model with attachments. Destruction runs in reverse, so the model goes
// first and the commands outlive it, as CreationModel requires.
struct Form {
  RecordingCommands fake;
  std::shared_ptr<PromptAttachments> attachments = std::make_shared<PromptAttachments>(&fake);
  CreationModel model{GitProject(), Workspaces(), attachments};

  // The form named and answered cleanly: ready to create.
  void Ready(const std::string& name = "fox") {
    // On a fresh form this uses up call 0 for the preview, so a Create that follows is call 1, and
    // the tests below count on those indexes. The last call is the one answered, because
    // RefreshPreview has just added it.
    model.SetName(name);
    model.RefreshPreview(&fake);
    QVERIFY(fake.Answer(fake.calls().size() - 1, Preview(R"(slug: "fox" branch: "fox")")));
    QVERIFY(model.CanCreate());
  }
  size_t Count(const std::string& name) const {
    // Counts calls by command name whether or not they were answered. A test can thus prove that
    // something was not asked, even while other calls are still open.
    return std::count_if(fake.calls().begin(), fake.calls().end(), [&](auto& c) { return c.name == name; });
  }
};

// Aborts on a future that is not finished, because result() would block, and the answer it waits
// for comes from this same thread. A cancelled future is refused as well, as it may hold no result
// to return.
Outcome Result(const QFuture<Outcome>& f) {
  if (!f.isFinished() || f.isCanceled()) qFatal("outcome not ready");
  return f.result();
}

}  // namespace

// Each slot is one test run by Qt Test with forms of its own, so no state passes from one to the
// next. The numbers given to Answer and Fail are positions in the fake's single list of calls,
// shared by all commands: one more or one fewer daemon call in the model shifts every later index
// in that test.
class CreationModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void StartsWhereTheProjectSays() {
    // No commands are needed here, since these models are only asked for their destination and
    // nothing is ever attached.
    auto attachments = std::make_shared<PromptAttachments>(nullptr);
    QCOMPARE(CreationModel(GitProject(), {}, attachments).destination(), Where::kWorktree);
    v1::Project folder = Parse<v1::Project>(R"(id: "p2" is_git: false)");
    QCOMPARE(CreationModel(folder, {}, attachments).destination(), Where::kCheckout);
    v1::Project checkout = Parse<v1::Project>(R"(id: "p3" is_git: true workspace_default: WORKSPACE_KIND_CHECKOUT)");
    QCOMPARE(CreationModel(checkout, {}, attachments).destination(), Where::kCheckout);
  }

  void LoadAppliesInFixedOrderWhateverOrderTheAnswersCome() {
    Form f;
    QFuture<void> done = f.model.Load(&f.fake);
    QVERIFY(f.model.loading());
    // Pins the order in which the three calls go out, and with it the indexes used below: 0 is the
    // name, 1 the branches, 2 the agents. The answers are then given backwards, 2, 1, 0.
    QCOMPARE(f.fake.CallLines(), (std::vector<std::vector<std::string>>{
                                     {"SuggestSlug", "p1"}, {"ListBranches", "p1"}, {"ListAgents"}}));
    v1::ListAgentsResponse agents = Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } default_agent: "claude")");
    QVERIFY(f.fake.Answer(2, agents));
    QVERIFY(f.fake.Answer(1, Parse<v1::ListBranchesResponse>(R"(local { name: "main" })")));
    // Nothing applies before the name's answer.
    QVERIFY(f.model.agents().empty());
    QVERIFY(!f.model.branches());
    QVERIFY(f.fake.Answer(0, std::string("quick-fox")));
    QVERIFY(done.isFinished());
    QCOMPARE(f.model.name(), "quick-fox");
    QCOMPARE(f.model.branches()->local(0).name(), "main");
    QCOMPARE(f.model.agents().size(), size_t(1));
    // The default agent is not taken from the list; the fill counts a
    // version but touches nothing.
    QCOMPARE(f.model.agent(), std::nullopt);
    QVERIFY(!f.model.touched());
    // The version goes from 0 to 1 for the filled name alone. Branches and agents are not part of
    // what a preview asks about, so applying them counts nothing.
    QCOMPARE(f.model.form_version(), 1);
    QVERIFY(!f.model.loading());
    QVERIFY(f.model.loaded());
    QCOMPARE(f.model.error(), std::nullopt);
  }

  void LoadReportsTheFirstFailureAndKeepsTheRest() {
    struct Case {
      const char* label;
      bool slug_fails, branches_fail, agents_fail;
      const char* error;
    };
    // In the second row the agents fail first in time, yet the slug's error is the one expected,
    // because it stands first in the order of the calls. The raw escape byte in "no branches" must
    // come out as the visible symbol U+241B, which shows that daemon text was escaped before it
    // was kept.
    const Case cases[] = {
        {"branches only", false, true, false, "Could not load the form: no branches\u241b"},
        {"agents and slug", true, false, true, "Could not load the form: no slug"},
        {"branches and agents", false, true, true, "Could not load the form: no branches\u241b"},
    };
    for (const Case& c : cases) {
      Form f;
      f.model.Load(&f.fake);
      // The later ones fail first: the order of the calls decides.
      if (c.agents_fail) {
        QVERIFY(f.fake.Fail(2, errs::New("no agents")));
      } else {
        QVERIFY(f.fake.Answer(2, Parse<v1::ListAgentsResponse>(R"(agents { name: "codex" })")));
      }
      if (c.branches_fail) {
        QVERIFY(f.fake.Fail(1, errs::New("no branches\x1b")));
      } else {
        QVERIFY(f.fake.Answer(1, v1::ListBranchesResponse()));
      }
      if (c.slug_fails) {
        QVERIFY(f.fake.Fail(0, errs::New("no slug")));
      } else {
        QVERIFY(f.fake.Answer(0, std::string("fox")));
      }
      QCOMPARE(f.model.error(), std::optional<std::string>(c.error));
      // Each part stands or falls alone: a failed slug leaves the name empty while the branches
      // are still kept, and failed branches do not stop the name or the agents from being applied.
      QCOMPARE(f.model.name(), c.slug_fails ? "" : "fox");
      QCOMPARE(f.model.branches().has_value(), !c.branches_fail);
      QCOMPARE(f.model.agents().size(), c.agents_fail ? size_t(0) : size_t(1));
      QVERIFY(f.model.loaded());
      QVERIFY(!f.model.loading());
    }
  }

  void LoadLeavesATypedNameAndAPullRequestAlone() {
    Form typed;
    typed.model.SetName("mine");
    typed.model.Load(&typed.fake);
    QVERIFY(typed.fake.Answer(0, std::string("fox")));
    QCOMPARE(typed.model.name(), "mine");

    Form review;
    // With a pull request the name comes later, from the slug in the preview answer. The suggested
    // name must therefore be ignored although the name field is still empty and nobody has typed
    // in it.
    review.model.SetPullRequest(7);
    review.model.Load(&review.fake);
    QVERIFY(review.fake.Answer(0, std::string("fox")));
    QCOMPARE(review.model.name(), "");
  }

  void OnlyTheAnswerForTheCurrentFormApplies() {
    Form f;
    f.model.SetName("a");
    f.model.RefreshPreview(&f.fake);
    // Both requests are for form version 1, so the version cannot tell them apart. Only the
    // generation marks the first one as outdated when its answer comes in last.
    f.model.RefreshPreview(&f.fake);
    // The first answer arrives last: dropped.
    QVERIFY(f.fake.Answer(1, Preview(R"(slug: "second")")));
    QCOMPARE(f.model.preview()->slug(), "second");
    QVERIFY(f.fake.Answer(0, Preview(R"(slug: "first")")));
    QCOMPARE(f.model.preview()->slug(), "second");
    QCOMPARE(f.model.answered_version(), f.model.form_version());

    // An edit while a call is out: its answer changes nothing, not even the
    // answered version.
    f.model.RefreshPreview(&f.fake);
    // Here the reverse holds: this request is still the newest one, but the edit moves the form
    // from version 1 to 2. The answer belongs to version 1 and is dropped, so the answered version
    // stays at 1 and the form keeps waiting.
    const int64_t answered = f.model.answered_version();
    f.model.SetName("ab");
    QVERIFY(f.fake.Answer(2, Preview(R"(slug: "stale")")));
    QCOMPARE(f.model.preview()->slug(), "second");
    QCOMPARE(f.model.answered_version(), answered);
    QVERIFY(f.model.answered_version() != f.model.form_version());
    QVERIFY(!f.model.CanCreate());

    // A failed answer for an older form is dropped too; for the current one
    // it clears the preview and says why.
    f.model.RefreshPreview(&f.fake);
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // \x07 would swallow the b of "broke" and name another character.
    QVERIFY(f.fake.Fail(3, errs::New("git \x07" "broke")));
    QCOMPARE(f.model.preview(), std::nullopt);
    QCOMPARE(f.model.preview_error(), std::optional<std::string>("git \u2407broke"));
    // A failure counts as an answer for this form version. Otherwise the form would look as if it
    // were still waiting for one.
    QCOMPARE(f.model.answered_version(), f.model.form_version());
  }

  void TheSameAnswerForANewVersionStillTellsTheViews() {
    Form f;
    f.Ready();
    QSignalSpy preview(&f.model, &CreationModel::PreviewChanged);
    QSignalSpy version(&f.model, &CreationModel::PreviewVersionChanged);
    QSignalSpy answered(&f.model, &CreationModel::AnsweredVersionChanged);
    // The form moves to version 2 while the held preview belongs to version 1, which is enough to
    // block CanCreate. The next answer equals the held message, so PreviewChanged stays silent. A
    // view that shows whether creating is possible must therefore listen to PreviewVersionChanged
    // too.
    f.model.SetName("fox2");
    QVERIFY(!f.model.CanCreate());
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(1, Preview(R"(slug: "fox" branch: "fox")")));
    QCOMPARE(preview.count(), 0);
    QCOMPARE(version.count(), 1);
    QCOMPARE(answered.count(), 1);
    QVERIFY(f.model.CanCreate());
  }

  void ReturnFromSettingsDropsTheAnswerInFlight() {
    Form f;
    f.Ready();
    f.model.RefreshPreview(&f.fake);
    f.model.ReturnFromSettings();
    QCOMPARE(f.model.preview_version(), -1);
    QCOMPARE(f.model.answered_version(), -1);
    QVERIFY(!f.model.CanCreate());
    // No field was edited since this request went out, yet its answer must not apply, because it
    // was worked out before the project's setup may have changed. The old preview "fox" stays on
    // show, but with version -1 it no longer allows a creation.
    QVERIFY(f.fake.Answer(1, Preview(R"(slug: "late")")));
    QCOMPARE(f.model.preview()->slug(), "fox");
    QCOMPARE(f.model.answered_version(), -1);
  }

  void AnIncompleteFormAsksNothing() {
    Form f;
    f.Ready();
    f.model.SetMode(Mode::Existing(""));
    QCOMPARE(f.model.Missing(), std::optional<std::string>("Pick a branch"));
    f.model.RefreshPreview(&f.fake);
    // The one preview counted is the one from Ready. The refresh above asked nothing, but it did
    // bring the answered version up to the form version, so nothing goes on waiting for an answer
    // that will not come.
    QCOMPARE(f.Count("PreviewWorkspace"), size_t(1));
    QCOMPARE(f.model.preview(), std::nullopt);
    QCOMPARE(f.model.answered_version(), f.model.form_version());

    // The checkout never lacks a name.
    f.model.SetName("");
    f.model.SetDestination(Where::kCheckout);
    QCOMPARE(f.model.Missing(), std::nullopt);
    f.model.RefreshPreview(&f.fake);
    QCOMPARE(f.Count("PreviewWorkspace"), size_t(2));
    // Index 1 is right for the second preview because the incomplete form made no call in between.
    QVERIFY(RequestText<v1::PreviewWorkspaceRequest>(f.fake, 1).find("checkout: true") != std::string::npos);

    // A pull request or a quick create lets the daemon name it.
    Form review;
    review.model.SetPullRequest(3);
    QCOMPARE(review.model.Missing(), std::nullopt);
    Form quick;
    QCOMPARE(quick.model.Missing(), std::optional<std::string>("Enter a name"));
    quick.model.SetAllowsEmptyName(true);
    QCOMPARE(quick.model.Missing(), std::nullopt);
  }

  void AQueuedCreateRunsOnceOnACleanAnswer() {
    Form f;
    f.model.SetName("fox");
    f.model.RefreshPreview(&f.fake);
    // The preview is still unanswered, so CanCreate is false and the request waits. The clean
    // answer then starts the creation by itself: call 0 is the preview, call 1 CreateWorkspace.
    QCOMPARE(f.model.RequestCreate(&f.fake), CreationModel::Submit::kQueued);
    QVERIFY(f.model.has_queued_create());
    QVERIFY(f.fake.Answer(0, Preview(R"(slug: "fox" branch: "fox")")));
    QCOMPARE(f.Count("CreateWorkspace"), size_t(1));
    QVERIFY(f.model.running());
    QVERIFY(f.model.creating());
    QVERIFY(!f.model.has_queued_create());
    // A second answer for the same form runs nothing more.
    f.model.RefreshPreview(&f.fake);
    // Call 1, the creation, is still open here, so no workspace exists yet and the form may go on
    // asking for previews. The queued start was removed when it ran, so a second clean answer
    // finds nothing to run.
    QVERIFY(f.fake.Answer(2, Preview(R"(slug: "fox" branch: "fox")")));
    QCOMPARE(f.Count("CreateWorkspace"), size_t(1));
  }

  void AQueuedCreateIsDroppedByProblemsFailureAndEdits() {
    {
      Form f;
      f.model.SetName("fox");
      f.model.RefreshPreview(&f.fake);
      f.model.RequestCreate(&f.fake);
      QVERIFY(f.fake.Answer(0, Preview(R"(problems { field: "name" code: "NAME_TAKEN" workspace_id: "w1" })")));
      QVERIFY(!f.model.has_queued_create());
      QCOMPARE(f.model.Problems("name").size(), size_t(1));
      QCOMPARE(f.Count("CreateWorkspace"), size_t(0));
    }
    {
      Form f;
      f.model.SetName("fox");
      f.model.RefreshPreview(&f.fake);
      f.model.RequestCreate(&f.fake);
      QVERIFY(f.fake.Fail(0, errs::New("timed out")));
      QVERIFY(!f.model.has_queued_create());
      QCOMPARE(f.model.preview_error(), std::optional<std::string>("timed out"));
      QCOMPARE(f.Count("CreateWorkspace"), size_t(0));
    }
    {
      Form f;
      f.model.SetName("fox");
      f.model.RefreshPreview(&f.fake);
      f.model.RequestCreate(&f.fake);
      // A branch name goes into the preview, so this counts a new version and drops the queued
      // create. Neither answer may bring it back: not the clean one for the new form, and not the
      // older one that comes in after it.
      f.model.SetNewBranch("other");
      QVERIFY(!f.model.has_queued_create());
      f.model.RefreshPreview(&f.fake);
      QVERIFY(f.fake.Answer(1, Preview(R"(slug: "fox")")));
      QVERIFY(f.fake.Answer(0, Preview(R"(slug: "fox")")));
      QCOMPARE(f.Count("CreateWorkspace"), size_t(0));
    }
  }

  void AskingToCreateOverProblemsOnlyTouchesTheForm() {
    Form f;
    // A suggested name is the model's own: the form stays untouched.
    f.model.Load(&f.fake);
    QVERIFY(f.fake.Answer(0, std::string("fox")));
    QVERIFY(f.fake.Answer(1, v1::ListBranchesResponse()));
    QVERIFY(f.fake.Answer(2, v1::ListAgentsResponse()));
    f.model.RefreshPreview(&f.fake);
    // Load took calls 0 to 2, so the preview is call 3. One problem sits on the name and one on
    // the base, to show that what is displayed depends on whether the form was touched.
    QVERIFY(f.fake.Answer(3, Preview(R"(problems { field: "name" code: "NAME_TAKEN" }
                                        problems { field: "base" code: "BASE_NOT_FOUND" suggestion: "origin/main" })")));
    // Before the form is touched only the base's problems show.
    QVERIFY(!f.model.touched());
    QCOMPARE(f.model.Problems("name").size(), size_t(0));
    QCOMPARE(f.model.Problems("base").size(), size_t(1));
    // The problems refuse the request, but it still marks the form as touched. That reveals the
    // name problem, so the user learns why the button did nothing.
    QCOMPARE(f.model.RequestCreate(&f.fake), CreationModel::Submit::kNothing);
    QVERIFY(f.model.touched());
    QCOMPARE(f.model.Problems("name").size(), size_t(1));
    QCOMPARE(f.Count("CreateWorkspace"), size_t(0));
  }

  void TheNameFollowsAPullRequestAndTheQueuedCreateSurvivesTheRename() {
    Form f;
    f.model.SetAgent("claude");
    v1::ProjectPullRequest pr =
        Parse<v1::ProjectPullRequest>(R"(change_request { number: 42 } review_prompt: "Review PR 42")");
    f.model.PickPullRequest(pr);
    QCOMPARE(f.model.prompt(), "Review PR 42");
    // The agent is set and the prompt is word for word the proposed review prompt, so the agent
    // would get no task. Adding text of one's own, as in the next step, ends this.
    QVERIFY(f.model.NeedsInstruction());
    f.model.SetPrompt("Review PR 42\n and check the tests");
    QVERIFY(!f.model.NeedsInstruction());
    f.model.RefreshPreview(&f.fake);
    QCOMPARE(RequestText<v1::PreviewWorkspaceRequest>(f.fake, 0), R"(project_id: "p1" pull_request: 42)");
    QCOMPARE(f.model.RequestCreate(&f.fake), CreationModel::Submit::kQueued);
    // The request went out without a name, and the slug in this answer now fills it. The filled
    // name makes this answer outdated, so the queued create must wait for one more preview. It
    // must not be dropped either, because the model made this change and not the user.
    QVERIFY(f.fake.Answer(0, Preview(R"(slug: "pr-42" branch: "feature")")));
    QCOMPARE(f.model.name(), "pr-42");
    QVERIFY(f.model.has_queued_create());
    QCOMPARE(f.Count("CreateWorkspace"), size_t(0));
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(1, Preview(R"(slug: "pr-42" branch: "feature" branch_mode: BRANCH_MODE_PULL_REQUEST)")));
    QCOMPARE(f.Count("CreateWorkspace"), size_t(1));
    // Call 2 follows the two previews. It carries the name taken from the slug and the edited
    // prompt, and no branch or base, since the pull request decides those.
    QCOMPARE(RequestText<v1::CreateWorkspaceRequest>(f.fake, 2),
             R"(project_id: "p1" name: "pr-42" start_session { role: SESSION_ROLE_AGENT agent_kind: "claude" )"
             R"(prompt: "Review PR 42\n and check the tests" } pull_request: 42)");
    QCOMPARE(f.model.PullRequestBranchNote(), std::optional<std::string>("fetched from pull/42, push disabled"));
  }

  void ATypedNameNeverFollowsTheBranch() {
    Form f;
    f.model.PickExisting("origin/feat\x1b");
    QCOMPARE(f.model.name(), "feat\u241b");
    // Only the shown name is escaped and loses "origin/". The mode keeps the ref byte for byte,
    // because the daemon has to find the real branch: the request below strips the prefix from it
    // but keeps the raw escape byte.
    QCOMPARE(f.model.mode(), Mode::Existing("origin/feat\x1b"));
    QVERIFY(f.model.touched());
    f.model.RefreshPreview(&f.fake);
    auto asked = std::any_cast<v1::PreviewWorkspaceRequest>(f.fake.calls().at(0).request);
    QCOMPARE(asked.name(), "feat\u241b");
    QCOMPARE(asked.branch(), "feat\x1b");
    QVERIFY(f.fake.Answer(0, Preview(R"(slug: "feat-x")")));
    QCOMPARE(f.model.name(), "feat-x");

    Form typed;
    typed.model.SetName("mine");
    typed.model.PickExisting("feat");
    QCOMPARE(typed.model.name(), "mine");
    typed.model.RefreshPreview(&typed.fake);
    QVERIFY(typed.fake.Answer(0, Preview(R"(slug: "feat")")));
    QCOMPARE(typed.model.name(), "mine");
  }

  void PreviewsFillTheAgentUntilTheUserPicksOne() {
    Form f;
    f.model.SetName("fox");
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(0, Preview(R"(default_agent: "claude")")));
    QCOMPARE(f.model.agent(), std::optional<std::string>("claude"));
    // An empty default clears an agent the model filled itself.
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(1, Preview("")));
    QCOMPARE(f.model.agent(), std::nullopt);
    // Choosing the value it already has still makes it the user's.
    QSignalSpy agent_changed(&f.model, &CreationModel::AgentChanged);
    // The agent is already none, so no signal is sent, but from here on none is the user's
    // decision. The next answer offers "codex" and must not fill it.
    f.model.SetAgent(std::nullopt);
    QCOMPARE(agent_changed.count(), 0);
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(2, Preview(R"(default_agent: "codex")")));
    QCOMPARE(f.model.agent(), std::nullopt);
  }

  void SettersNotifyOnlyOnARealChange() {
    Form f;
    QSignalSpy name(&f.model, &CreationModel::NameChanged);
    QSignalSpy mode(&f.model, &CreationModel::ModeChanged);
    QSignalSpy version(&f.model, &CreationModel::FormVersionChanged);
    QSignalSpy attachments(&f.model, &CreationModel::AttachmentsChanged);
    f.model.SetName("a");
    f.model.SetName("a");
    // An empty new branch is the value the form starts with, so this changes nothing. Of the calls
    // here only the first SetName("a") and the first switch to "main" count a version, which gives
    // the 2 checked at the end.
    f.model.SetMode(Mode::NewBranch(""));
    f.model.SetMode(Mode::NewBranch("main"));
    f.model.SetMode(Mode::NewBranch("main"));
    f.model.SetAttachments(f.attachments);
    f.model.SetFetchOverride(true);
    f.model.SetPrompt("p");
    QCOMPARE(name.count(), 1);
    QCOMPARE(mode.count(), 1);
    QCOMPARE(attachments.count(), 0);
    // Prompt and fetch choice are not previewed: no new version.
    QCOMPARE(version.count(), 2);
    QCOMPARE(f.model.form_version(), 2);
  }

  void CreateOutcomesByWorkspaceStatus() {
    struct Case {
      const char* label;
      const char* response;
      Outcome::Kind kind;
      std::optional<std::string> session, error, setup_output;
      const char* text;
    };
    // A refused session still ends as kReady, because the workspace exists: the outcome's text
    // stays empty and the message goes to error. In the setup output the line end \r\n becomes \n
    // and the bell byte becomes U+2407, both in the field and in the outcome.
    const Case cases[] = {
        {"ready with a session",
         R"(workspace { id: "w9" status: WORKSPACE_STATUS_READY } session_id: "s1" base_commit: "0123456789")",
         Outcome::Kind::kReady, "s1", std::nullopt, std::nullopt, ""},
        {"ready, session refused",
         R"(workspace { id: "w9" status: WORKSPACE_STATUS_READY } session_error: "no agent\x1b")", Outcome::Kind::kReady,
         std::nullopt, "The workspace was created, but the session did not start: no agent\u241b", std::nullopt, ""},
        {"setup failed", R"(workspace { id: "w9" status: WORKSPACE_STATUS_FAILED } setup_output: "make\r\nerror\x07")",
         Outcome::Kind::kSetupFailed, std::nullopt, std::nullopt, "make\nerror\u2407", "make\nerror\u2407"},
        {"still setting up", R"(workspace { id: "w9" status: WORKSPACE_STATUS_SETTING_UP })", Outcome::Kind::kFailed,
         std::nullopt, "The workspace was created but is not ready yet; start a session once it is", std::nullopt,
         "The workspace was created but is not ready yet; start a session once it is"},
        {"unknown status", R"(workspace { id: "w9" })", Outcome::Kind::kFailed, std::nullopt,
         "The workspace was created but is not ready yet; start a session once it is", std::nullopt,
         "The workspace was created but is not ready yet; start a session once it is"},
    };
    for (const Case& c : cases) {
      Form f;
      f.Ready();
      QFuture<Outcome> done = f.model.Run([&] { return f.model.Create(&f.fake); });
      QVERIFY(f.model.creating());
      QVERIFY(!f.model.CanSubmit());
      auto r = Parse<v1::CreateWorkspaceResponse>(c.response);
      // The text form of this row leaves the status out, so a number not used by the other rows is
      // set by hand. It must end like a workspace still being set up, not as ready.
      if (std::string(c.label) == "unknown status") r.mutable_workspace()->set_status(static_cast<v1::WorkspaceStatus>(99));
      QVERIFY(f.fake.Answer(1, r));
      Outcome o = Result(done);
      QVERIFY2(o.kind == c.kind, c.label);
      QCOMPARE(o.session, c.session);
      QCOMPARE(o.text, std::string(c.text));
      QCOMPARE(f.model.error(), c.error);
      QCOMPARE(f.model.setup_output(), c.setup_output);
      // The workspace is kept even when the outcome is kFailed, since the daemon did create it.
      // That is what closes the form for good in the checks below.
      QCOMPARE(f.model.created()->id(), "w9");
      QVERIFY(!f.model.creating());
      QVERIFY(!f.model.running());
      // The form is finished: no more previews, no second creation.
      QVERIFY(!f.model.CanSubmit());
      QVERIFY(!f.model.CanCreate());
      f.model.RefreshPreview(&f.fake);
      QCOMPARE(f.Count("PreviewWorkspace"), size_t(1));
    }
  }

  void AFailedCreateAsksForANewAnswerAndKeepsItsErrorUntilAnEdit() {
    Form f;
    f.Ready();
    QFuture<Outcome> done = f.model.Run([&] { return f.model.Create(&f.fake); });
    QVERIFY(f.fake.Fail(1, corvane::state::DaemonError{corvane::state::DaemonError::Kind::kRefused, "branch\x1b taken"}
                               .ToError()));
    QCOMPARE(Result(done), Outcome::Failed("Could not create the workspace: branch\u241b taken"));
    QCOMPARE(f.model.error(), std::optional<std::string>("Could not create the workspace: branch\u241b taken"));
    QCOMPARE(f.model.preview_version(), -1);
    QCOMPARE(f.model.answered_version(), -1);
    QVERIFY(f.model.ReopensAfterFailure());
    QVERIFY(!f.model.CanCreate());
    // Both versions are back at -1, so a creation cannot start at once, but the button still
    // works. Pressing it would queue the start until a new preview answer comes.
    QVERIFY(f.model.CanSubmit());
    // A fresh clean answer keeps the error; one with problems explains it.
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(2, Preview(R"(slug: "fox")")));
    QVERIFY(f.model.error());
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(3, Preview(R"(problems { field: "branch" code: "BRANCH_EXISTS" })")));
    QCOMPARE(f.model.error(), std::nullopt);

    Form edited;
    edited.Ready();
    edited.model.Run([&] { return edited.model.Create(&edited.fake); });
    QVERIFY(edited.fake.Fail(1, errs::New("boom")));
    QVERIFY(edited.model.error());
    edited.model.SetName("fox2");
    QCOMPARE(edited.model.error(), std::nullopt);
  }

  void TheCheckoutStartsASessionOrAShell() {
    {
      Form f;
      f.model.SetDestination(Where::kCheckout);
      QFuture<Outcome> done = f.model.Create(&f.fake);
      // Without an agent the checkout gets a plain shell in w0. Create is called directly, with no
      // preview and no Run, so the shell is call 0.
      QCOMPARE(f.fake.CallLines().back(), (std::vector<std::string>{"CreateShell", "w0", "<none>", "<none>"}));
      QVERIFY(f.fake.Answer(0, std::string("s7")));
      Outcome o = Result(done);
      QCOMPARE(o.kind, Outcome::Kind::kReady);
      QCOMPARE(o.workspace.id(), "w0");
      QCOMPARE(o.session, std::optional<std::string>("s7"));
      // The checkout existed before, so it is not recorded as a created workspace, although the
      // outcome names it.
      QCOMPARE(f.model.created(), std::nullopt);
      QVERIFY(!f.model.creating());
    }
    {
      Form f;
      f.model.SetDestination(Where::kCheckout);
      f.model.SetAgent("claude");
      f.model.SetPrompt("  fix it ");
      // An attachment that is a path needs no staging: adding it makes no daemon call, so the
      // session request below is call 0. The prompt in it keeps its outer spaces.
      f.attachments->Add({corvane::vitrel::DropItem::Path("/etc/hostname")});
      QFuture<Outcome> done = f.model.Create(&f.fake);
      QCOMPARE(RequestText<v1::CreateSessionRequest>(f.fake, 0),
               R"(workspace_id: "w0" role: SESSION_ROLE_AGENT agent_kind: "claude" cols: 80 rows: 24 )"
               R"(prompt: "  fix it " start_on_attach: true attachments { path: "/etc/hostname" })");
      QVERIFY(f.fake.Fail(0, errs::New("no pty")));
      QCOMPARE(Result(done), Outcome::Failed("Could not start the session: no pty"));
      QCOMPARE(f.model.answered_version(), -1);
    }
    {
      CreationModel model(GitProject(), {}, std::make_shared<PromptAttachments>(nullptr));
      model.SetDestination(Where::kCheckout);
      RecordingCommands fake;
      QFuture<Outcome> done = model.Create(&fake);
      // The future is finished on return with no call made, since there is no workspace to start a
      // session in.
      QCOMPARE(Result(done), Outcome::Failed("The project has no checkout workspace"));
      QVERIFY(fake.calls().empty());
      QVERIFY(!model.creating());
    }
  }

  void CreateWaitsForStagingAndRefusesAFailedAttachment() {
    Form f;
    f.Ready();
    f.model.SetAgent("claude");
    // Content that is not yet a file has to be staged first, which is call 1 after the preview.
    // Create holds back CreateWorkspace until the staging ends, and its failure ends the creation
    // before the daemon is asked for a workspace.
    f.attachments->Add({corvane::vitrel::DropItem::Store("shot.png", "PNG")});
    QFuture<Outcome> done = f.model.Run([&] { return f.model.Create(&f.fake); });
    QCOMPARE(f.fake.calls().back().name, "StageAttachment");
    QVERIFY(!done.isFinished());
    QCOMPARE(f.Count("CreateWorkspace"), size_t(0));
    QVERIFY(f.fake.Fail(1, errs::New("disk full")));
    QCOMPARE(Result(done), Outcome::Failed("An attachment could not be added; remove it to continue"));
    QCOMPARE(f.Count("CreateWorkspace"), size_t(0));
    QCOMPARE(f.model.AttachmentProblem(), std::optional<std::string>("Remove the attachment that could not be added"));
    QVERIFY(!f.model.CanSubmit());
    // Early failures leave the versions as they were.
    QCOMPARE(f.model.preview_version(), f.model.form_version());
  }

  void RunSetupAgainSendsTheFirstSession() {
    Form none;
    QSignalSpy creating(&none.model, &CreationModel::CreatingChanged);
    QCOMPARE(Result(none.model.RunSetupAgain(&none.fake)), Outcome::Failed("No workspace to set up"));
    // With no workspace the failure must come back without creating going on and off, so a view
    // does not flicker into its busy state.
    QCOMPARE(creating.count(), 0);
    QVERIFY(none.fake.calls().empty());

    Form f;
    f.Ready();
    f.model.SetAgent("claude");
    f.model.SetPrompt("go");
    QFuture<Outcome> first = f.model.Run([&] { return f.model.Create(&f.fake); });
    QVERIFY(f.fake.Answer(1, Parse<v1::CreateWorkspaceResponse>(
                                 R"(workspace { id: "w9" status: WORKSPACE_STATUS_FAILED } setup_output: "bad" )"
                                 R"(fetch_error: "\noffline\n" base_commit: "abcdef0123")")));
    QCOMPARE(Result(first).kind, Outcome::Kind::kSetupFailed);
    // The commit is cut to seven characters, abcdef0 out of abcdef0123, and the error loses its
    // outer line breaks. Those \n stand in a raw string, so the proto text parser turns them into
    // line breaks, not the C++ compiler.
    QCOMPARE(f.model.result_line(), std::optional<std::string>("Created at abcdef0 \u00b7 fetch failed: offline"));
    QVERIFY(f.model.fetch_failed());

    QFuture<Outcome> again = f.model.Run([&] { return f.model.RunSetupAgain(&f.fake); });
    QCOMPARE(f.fake.CallLines().back(), (std::vector<std::string>{"RunSetup", "w9"}));
    QCOMPARE(RequestText<v1::StartSession>(f.fake, 2), R"(role: SESSION_ROLE_AGENT agent_kind: "claude" prompt: "go")");
    QVERIFY(f.fake.Answer(2, Parse<v1::RunSetupResponse>(
                                 R"(workspace { id: "w9" status: WORKSPACE_STATUS_FAILED } setup_output: "still bad")")));
    QCOMPARE(Result(again), Outcome::SetupFailed(f.model.created().value(), "still bad"));

    f.model.Run([&] { return f.model.RunSetupAgain(&f.fake); });
    QVERIFY(f.fake.Answer(3, Parse<v1::RunSetupResponse>(
                                 R"(workspace { id: "w9" status: WORKSPACE_STATUS_READY } session_id: "s2")")));
    // A later success clears the fetch failure and the setup output. The result line stays,
    // because it tells how the workspace was created, and running setup again does not change
    // that.
    QVERIFY(!f.model.fetch_failed());
    QCOMPARE(f.model.setup_output(), std::nullopt);
    QCOMPARE(f.model.result_line(), std::optional<std::string>("Created at abcdef0 \u00b7 fetch failed: offline"));

    QFuture<Outcome> failing = f.model.RunSetupAgain(&f.fake);
    QVERIFY(f.fake.Fail(4, errs::New("gone")));
    QCOMPARE(Result(failing), Outcome::Failed("Could not run setup: gone"));
  }

  void RunKeepsOneCreationAtATime() {
    Form f;
    f.Ready();
    QSignalSpy running(&f.model, &CreationModel::RunningChanged);
    QFuture<Outcome> first = f.model.Run([&] { return f.model.Create(&f.fake); });
    bool second_body = false;
    f.model.Run([&] {
      second_body = true;
      return f.model.Create(&f.fake);
    });
    QVERIFY(!second_body);
    QCOMPARE(f.Count("CreateWorkspace"), size_t(1));
    // The counter goes to 1 and then 2, so a presenter that holds 1 finds that it no longer equals
    // handle and leaves the outcome to the one that took over later.
    QCOMPARE(f.model.TakeOver(), 1);
    QCOMPARE(f.model.TakeOver(), 2);
    QVERIFY(f.fake.Answer(1, Parse<v1::CreateWorkspaceResponse>(R"(workspace { id: "w9" status: WORKSPACE_STATUS_READY })")));
    QVERIFY(first.isFinished());
    QVERIFY(!f.model.running());
    // One signal for the start and one for the end. The second Run was ignored and must not
    // signal.
    QCOMPARE(running.count(), 2);
    QVERIFY(!f.model.ReopensAfterFailure());
  }

  void RequestsCarryTheFetchChoiceAndStripOrigin() {
    struct Case {
      std::optional<bool> fetch;
      const char* mode;
    };
    const Case cases[] = {{std::nullopt, "FETCH_MODE_AUTO"}, {true, "FETCH_MODE_ALWAYS"}, {false, "FETCH_MODE_NEVER"}};
    for (const Case& c : cases) {
      Form f;
      f.model.SetName("n");
      f.model.SetFetchOverride(c.fetch);
      f.model.SetMode(Mode::NewBranch("origin/main"));
      f.model.SetNewBranch("me/x");
      // The base of a new branch keeps "origin/", since it tells the remote branch from the local
      // one. With no agent chosen the first session is a shell.
      QCOMPARE(f.model.Request().ShortDebugString(),
               std::string(R"(project_id: "p1" base: "origin/main" name: "n" new_branch: "me/x" fetch_mode: )") + c.mode +
                   R"( start_session { role: SESSION_ROLE_SHELL })");
    }
    Form f;
    f.model.SetName("n");
    f.model.PickExisting("origin/origin/x");
    // Only the first "origin/" is the remote's prefix. The rest is the branch's own name, so
    // origin/origin/x gives origin/x and not x.
    QCOMPARE(f.model.Request().branch(), "origin/x");
    QCOMPARE(f.model.PreviewRequest().branch(), "origin/x");
  }

  void ResultLines() {
    QCOMPARE(CreationModel::ResultLine("", ""), std::nullopt);
    QCOMPARE(CreationModel::ResultLine("0123456789", ""), std::optional<std::string>("Created at 0123456"));
    QCOMPARE(CreationModel::ResultLine("", "could not resolve\n"),
             std::optional<std::string>("fetch failed: could not resolve"));
    // A commit shorter than seven characters is used whole, and a line break inside the error
    // stays; only those at its ends are trimmed.
    QCOMPARE(CreationModel::ResultLine("abc", "a\nb\x1b"),
             std::optional<std::string>("Created at abc \u00b7 fetch failed: a\nb\u241b"));
  }

  void ProblemFixesAndWorkspaceNames() {
    using Action = CreationModel::ProblemAction;
    auto problem = [](const std::string& text) { return Parse<v1::WorkspaceProblem>(text); };
    QCOMPARE(CreationModel::Action(problem(R"(code: "BRANCH_EXISTS")")),
             std::optional(Action{Action::Kind::kUseExistingBranch, ""}));
    QCOMPARE(CreationModel::Action(problem(R"(code: "BRANCH_IN_USE" workspace_id: "w1")")),
             std::optional(Action{Action::Kind::kOpen, "w1"}));
    // This problem names no workspace, so there is nothing to open and no fix is offered, in
    // contrast to BRANCH_IN_USE above with its workspace_id.
    QCOMPARE(CreationModel::Action(problem(R"(code: "NAME_TAKEN")")), std::nullopt);
    QCOMPARE(CreationModel::Action(problem(R"(code: "BASE_NOT_FOUND" suggestion: "origin/dev")")),
             std::optional(Action{Action::Kind::kUseBase, "origin/dev"}));
    QCOMPARE(CreationModel::Action(problem(R"(code: "PATH_EXISTS")")), std::nullopt);

    Form f;
    QCOMPARE(f.model.WorkspaceName("w0"), std::optional<std::string>("the project checkout"));
    QCOMPARE(f.model.WorkspaceName("w1"), std::optional<std::string>("Feature"));
    QCOMPARE(f.model.WorkspaceName("nope"), std::nullopt);

    f.model.SetName("x");
    f.model.UseExistingBranch();
    // No preview has been answered yet, so there is no branch to switch to and the mode stays as
    // it was. Once the answer brings the branch "x", the same call picks it.
    QCOMPARE(f.model.mode(), Mode::NewBranch(""));
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(0, Preview(R"(branch: "x")")));
    f.model.UseExistingBranch();
    QCOMPARE(f.model.mode(), Mode::Existing("x"));
  }

  void CarryAndMoveHandOverThePromptAndTheSameAttachments() {
    Form f;
    f.model.SetDestination(Where::kCheckout);
    auto other = std::make_shared<PromptAttachments>(nullptr);
    f.model.Carry("codex", "do it", other);
    QCOMPARE(f.model.destination(), Where::kWorktree);
    QCOMPARE(f.model.agent(), std::optional<std::string>("codex"));
    QCOMPARE(f.model.attachments(), std::shared_ptr<corvane::sheets::AttachmentSource>(other));
    // The carried agent is the user's: previews keep it.
    f.model.SetName("fox");
    f.model.RefreshPreview(&f.fake);
    QVERIFY(f.fake.Answer(0, Preview(R"(default_agent: "claude")")));
    QCOMPARE(f.model.agent(), std::optional<std::string>("codex"));

    f.model.SetNewBranch("b");
    // The edit just before made the held preview outdated, so the create is queued instead of
    // started. That gives MovedTo a queued create to drop.
    QCOMPARE(f.model.RequestCreate(&f.fake), CreationModel::Submit::kQueued);
    std::unique_ptr<CreationModel> moved =
        f.model.MovedTo(Parse<v1::Project>(R"(id: "p9" is_git: true)"), {});
    QVERIFY(!f.model.has_queued_create());
    QCOMPARE(moved->prompt(), "do it");
    QCOMPARE(moved->attachments(), f.model.attachments());
    // The agent chosen in the old form does not move along, nor does its name; only the prompt and
    // the shared attachments object do.
    QCOMPARE(moved->agent(), std::nullopt);
    QCOMPARE(moved->name(), "");
  }
};

// Provides main() with a QCoreApplication, so the tests run without a display. The moc file must
// be included after the class, because the Q_OBJECT class is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(CreationModelTest)
#include "creation_model_test.moc"
