// The new-workspace sheet offscreen against the recording fake and a hand
// driven clock: checks only after the pause, problems and their fixes, the
// header and footer variants, the branch button, create now or queued, and
// a project switch that keeps the prompt and attachments.
#include <google/protobuf/text_format.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include "app/Corvane/Sheets/new_workspace_sheet.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/State/shown_as_text_testing.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

using corvane::orvikclient::FakePauseClock;
using corvane::sheets::CreationModel;
using corvane::sheets::NewWorkspaceSheet;
using corvane::sheets::PromptAttachments;
using corvane::state::RecordingCommands;
using corvane::vitrel::DropItem;
namespace v1 = corvane::v1;
using Mode = CreationModel::BranchMode;
using Where = CreationModel::Where;
using namespace std::chrono_literals;

namespace {

template <typename M>
M Parse(const std::string& text) {
  M m;
  if (!google::protobuf::TextFormat::ParseFromString(text, &m)) qFatal("bad text proto: %s", text.c_str());
  return m;
}

v1::Project Project(const std::string& id, const std::string& name) {
  return Parse<v1::Project>("id: \"" + id + "\" name: \"" + name + "\" is_git: true path: \"/src/" + name + "\"");
}

int Count(const RecordingCommands& fake, const std::string& name) {
  int n = 0;
  for (const auto& c : fake.calls()) n += c.name == name;
  return n;
}
size_t Last(const RecordingCommands& fake, const std::string& name) {
  for (size_t i = fake.calls().size(); i-- > 0;)
    if (fake.calls()[i].name == name) return i;
  qFatal("no call %s", name.c_str());
}

struct Fixture {
  RecordingCommands fake;
  FakePauseClock clock;
  std::shared_ptr<PromptAttachments> attachments = std::make_shared<PromptAttachments>(&fake);
  std::vector<v1::Project> projects;
  std::vector<std::shared_ptr<CreationModel>> followed;
  std::vector<std::string> revealed;
  int closed = 0;
  std::unique_ptr<NewWorkspaceSheet> sheet;

  explicit Fixture(std::vector<v1::Project> list = {Project("p1", "app")},
                   std::optional<uint64_t> pull_request = std::nullopt)
      : projects(std::move(list)) {
    auto model = std::make_shared<CreationModel>(projects[0], std::vector<v1::Workspace>{}, attachments);
    model->SetPullRequest(pull_request);
    sheet = std::make_unique<NewWorkspaceSheet>(
        model, NewWorkspaceSheet::Inputs{
                   .projects = projects,
                   .workspaces = [](const std::string&) { return std::vector<v1::Workspace>{}; },
                   .live_project = {},
                   .commands = &fake,
                   .reveal = [this](const std::string& w) { revealed.push_back(w); },
                   .background = [this](std::shared_ptr<CreationModel> m) { followed.push_back(m); },
                   .edit_setup = {},
                   .close = [this] { ++closed; },
                   .loads_form = true,
                   .clock = &clock});
    sheet->show();
  }
  CreationModel& model() { return *sheet->model(); }
  // Answers the load: a suggested name, two branches, one agent.
  void AnswerLoad() {
    fake.Answer(Last(fake, "SuggestSlug"), std::string("calm-fox"));
    fake.Answer(Last(fake, "ListBranches"), Parse<v1::ListBranchesResponse>(
                                                R"(local { name: "main" is_default: true } remote { name: "origin/main" })"));
    fake.Answer(Last(fake, "ListAgents"), Parse<v1::ListAgentsResponse>(R"(agents { name: "claude" } default_agent: "claude")"));
  }
  void AnswerPreview(const std::string& text) {
    fake.Answer(Last(fake, "PreviewWorkspace"), Parse<v1::PreviewWorkspaceResponse>(text));
  }
};

}  // namespace

class NewWorkspaceSheetTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void GoesAwayWithThePickerOpen() {
    // The picker's popup is the sheet's child; destroying the sheet with it
    // open must not reach the sheet's fields from ~QWidget.
    Fixture f;
    f.AnswerLoad();
    QPointer<QWidget> popup = f.sheet->OpenPicker()->window();
    QVERIFY(popup);
    f.sheet.reset();
    QVERIFY(popup.isNull());
  }

  void ChecksGoOutOnlyAfterThePause() {
    Fixture f;
    f.AnswerLoad();
    QCOMPARE(f.sheet->header()->subtitle()->full_text(), QString("app"));
    QVERIFY(f.sheet->project_menu() == nullptr);
    QCOMPARE(f.sheet->name_field()->text(), QString("calm-fox"));
    QVERIFY(f.clock.Fire(150ms));
    QCOMPARE(Count(f.fake, "PreviewWorkspace"), 1);
    f.AnswerPreview(R"(slug: "calm-fox" branch: "calm-fox" base: "main")");
    // Three quick keystrokes: one pause pending, no check yet.
    QTest::keyClicks(f.sheet->name_field(), "abc");
    QCOMPARE(f.model().name(), "calm-foxabc");
    QCOMPARE(f.clock.PendingLengths(), (std::vector<std::chrono::milliseconds>{150ms}));
    QCOMPARE(Count(f.fake, "PreviewWorkspace"), 1);
    QVERIFY(f.clock.Fire(150ms));
    QCOMPARE(Count(f.fake, "PreviewWorkspace"), 2);
    QVERIFY(!f.clock.Fire());

    // Control characters in a typed name go out raw.
    QTest::keyClick(f.sheet->name_field(), Qt::Key_A);
    f.sheet->name_field()->setText("x\x1b" "y");
    Q_EMIT f.sheet->name_field()->textEdited("x\x1b" "y");
    QVERIFY(f.clock.Fire(150ms));
    auto request = std::any_cast<v1::PreviewWorkspaceRequest>(f.fake.calls()[Last(f.fake, "PreviewWorkspace")].request);
    QCOMPARE(request.name(), "x\x1b" "y");
  }

  void ProblemsShowWithTheirFixes() {
    Fixture f;
    f.AnswerLoad();
    QVERIFY(f.clock.Fire(150ms));
    f.AnswerPreview(R"(slug: "calm-fox" branch: "calm-fox" base: "mian"
        problems { field: "base" code: "BASE_NOT_FOUND" message: "No branch mian" suggestion: "main" }
        problems { field: "name" code: "NAME_TAKEN" message: "Name taken" workspace_id: "w9" })");
    // Before the form is touched only "base" shows, under the closed options.
    auto problems = f.sheet->problems();
    QCOMPARE(problems.size(), size_t(1));
    QCOMPARE(problems[0]->message()->text(), QString("No branch mian"));
    QVERIFY(problems[0]->button());
    QCOMPARE(problems[0]->button()->text(), QString("Use main"));
    problems[0]->button()->click();
    QCOMPARE(f.model().mode(), Mode::NewBranch("main"));
    QCOMPARE(f.sheet->ref_button()->text().left(4), QString("main"));

    // The fix was an edit, so the name's problem shows now too; create
    // on a form with problems does nothing.
    QVERIFY(f.model().touched());
    QVERIFY(f.clock.Fire(150ms));
    f.AnswerPreview(R"(slug: "calm-fox" branch: "calm-fox" base: "main"
        problems { field: "name" code: "NAME_TAKEN" message: "Name taken" workspace_id: "w9" }
        problems { field: "base" code: "BASE_NOT_FOUND" message: "Gone" })");
    f.sheet->Create();
    QCOMPARE(f.closed, 0);
    QCOMPARE(Count(f.fake, "CreateWorkspace"), 0);
    problems = f.sheet->problems();
    QCOMPARE(problems.size(), size_t(2));
    QVERIFY(problems[1]->button() == nullptr);  // no suggestion, no fix
    QCOMPARE(problems[0]->button()->text(), QString("Open"));
    problems[0]->button()->click();
    QCOMPARE(f.revealed, std::vector<std::string>{"w9"});
    QCOMPARE(f.closed, 1);
  }

  void OptionsBranchButtonAndTitles() {
    Fixture f;
    f.AnswerLoad();
    QCOMPARE(NewWorkspaceSheet::RefLabel(f.model()), QString("Project default"));
    QVERIFY(f.clock.Fire(150ms));
    f.AnswerPreview(R"(slug: "calm-fox" branch: "calm-fox" base: "main" base_on_origin: true fetch_default: true)");
    QCOMPARE(NewWorkspaceSheet::RefLabel(f.model()), QString("main"));
    QCOMPARE(f.sheet->create_button()->accessibleName(), QString("Create"));
    QCOMPARE(f.sheet->footer_status()->text(), QString("Setup: none"));
    f.sheet->SetOptionsExpanded(true);
    QVERIFY(f.sheet->options_box()->isVisible());
    QVERIFY(f.sheet->fetch_toggle()->isVisible());
    QCOMPARE(f.sheet->fetch_toggle()->text(), QString("Fetch main first"));
    QVERIFY(f.sheet->fetch_toggle()->isChecked());
    int64_t version = f.model().form_version();
    f.sheet->fetch_toggle()->click();
    QCOMPARE(f.model().fetch_override(), std::optional<bool>(false));
    QCOMPARE(f.model().form_version(), version);

    // Existing branch: the button reads "Choose…"; the picker's blocked
    // rules apply; picking fills the mode.
    f.sheet->kind_button(true)->click();
    QCOMPARE(f.model().mode(), Mode::Existing(""));
    QCOMPARE(NewWorkspaceSheet::RefLabel(f.model()), QString("Choose…"));
    auto* picker = f.sheet->OpenPicker();
    QVERIFY(picker);
    QTest::keyClicks(picker->search(), "origin/");
    QTest::keyClick(picker->search(), Qt::Key_Return);
    QCOMPARE(f.model().mode(), Mode::Existing("origin/main"));
    QCOMPARE(f.sheet->query(), QString());
    QTRY_VERIFY(f.sheet->picker() == nullptr);

    // The checkout: "Start", no setup summary, no name field.
    f.sheet->location_button(Where::kCheckout)->click();
    QCOMPARE(f.sheet->create_button()->accessibleName(), QString("Start"));
    QVERIFY(f.sheet->footer_status()->isHidden());
    QVERIFY(!f.sheet->name_field()->isVisible());

    // Setup summaries.
    auto project = [](const std::string& text) { return Parse<v1::Project>(text); };
    QCOMPARE(NewWorkspaceSheet::SetupSummary(project(R"(config_source: CONFIG_SOURCE_REPO)")), QString("Setup: from repo"));
    QCOMPARE(NewWorkspaceSheet::SetupSummary(project(R"(config { setup: "make\n" })")), QString("Setup: 1 line"));
    QCOMPARE(NewWorkspaceSheet::SetupSummary(project(R"(config { setup: "a\nb\nc" })")), QString("Setup: 3 lines"));
  }

  // Names, branches and the daemon's words show as text: git allows "<" and
  // ">" in a branch name, and a fork names its own.
  void OutsideNamesShowAsText() {
    const std::string hostile = "<b>x</b><img src=q>";
    const std::string preview = "slug: \"calm-fox\" branch: \"" + hostile + "\" base: \"" + hostile +
                                "\" path: \"/src/" + hostile + "/calm-fox\" local_base: \"" + hostile +
                                "\" local_base_ahead: 2 base_on_origin: true";
    for (std::optional<uint64_t> pull_request : {std::optional<uint64_t>(), std::optional<uint64_t>(7)}) {
      Fixture f({Project("p1", hostile)}, pull_request);
      f.sheet->resize(2000, 900);
      f.AnswerLoad();
      QVERIFY(f.clock.Fire(150ms));
      f.AnswerPreview(preview + (pull_request ? " branch_mode: BRANCH_MODE_TRACK" : ""));
      f.sheet->SetOptionsExpanded(true);
      corvane::state::ShownAsText shown = corvane::state::FindShowing(f.sheet.get(), "<img src=q>");
      // The header's project; the name helper; then the pull request's
      // branch and note, or the summary and the start note.
      QVERIFY2(shown.labels >= 4, qPrintable(QString::number(shown.labels)));
      QVERIFY2(shown.faults.isEmpty(), qPrintable(shown.faults.join('\n')));
    }
  }

  void CreateNowOrOnceTheAnswerComes() {
    Fixture f;
    f.AnswerLoad();
    QVERIFY(f.clock.Fire(150ms));
    f.AnswerPreview(R"(slug: "calm-fox" branch: "calm-fox" base: "main")");
    // An edit, then create before the check: queued.
    QTest::keyClicks(f.sheet->name_field(), "2");
    QVERIFY(f.sheet->create_button()->isEnabled());
    f.sheet->create_button()->click();
    QVERIFY(f.model().has_queued_create());
    QCOMPARE(f.sheet->footer_status()->text(), QString("Checking the form…"));
    QVERIFY(!f.sheet->form_group()->isEnabled());
    QCOMPARE(f.closed, 0);
    QVERIFY(f.clock.Fire(150ms));
    f.AnswerPreview(R"(slug: "calm-fox2" branch: "calm-fox2" base: "main")");
    QCOMPARE(f.closed, 1);
    QCOMPARE(f.followed.size(), size_t(1));
    QCOMPARE(f.followed[0].get(), &f.model());
    QCOMPARE(Count(f.fake, "CreateWorkspace"), 1);
  }

  // Reviewing a pull request with an agent: what the user types goes after
  // the review text, not into the name; once per sheet.
  void ReviewTypesIntoThePrompt() {
    Fixture f;
    v1::ProjectPullRequest pull_request =
        Parse<v1::ProjectPullRequest>("change_request { number: 2 } review_prompt: \"Review pull request 2.\"");
    f.model().PickPullRequest(pull_request);
    QApplication::setActiveWindow(f.sheet.get());
    QVERIFY(QTest::qWaitForWindowActive(f.sheet.get()));
    f.AnswerLoad();
    // As the preview's default agent fills it in.
    f.model().SetAgent("claude");
    const std::string name = f.model().name();
    QCOMPARE(QApplication::focusWidget(), f.sheet->composer()->editor());
    QTest::keyClicks(QApplication::focusWidget(), " Check the tests");
    QCOMPARE(f.model().prompt(), "Review pull request 2. Check the tests");
    QCOMPARE(f.model().name(), name);

    // Off and on again: the caret stays where the user left it.
    f.sheet->composer()->editor()->moveCursor(QTextCursor::Start);
    f.model().SetAgent(std::nullopt);
    f.model().SetAgent("claude");
    QCOMPARE(f.sheet->composer()->editor()->textCursor().position(), 0);
  }

  // A sheet low on the screen opens the branch picker above the button,
  // inside the screen.
  void PickerStaysOnTheScreen() {
    Fixture f;
    f.AnswerLoad();
    const QRect room = f.sheet->screen()->availableGeometry();
    f.sheet->move(room.left() + 10, room.bottom() - f.sheet->frameGeometry().height() + 1);
    QTRY_VERIFY(f.sheet->frameGeometry().bottom() >= room.bottom() - 2);
    QWidget* popup = f.sheet->OpenPicker()->window();
    QVERIFY2(room.contains(popup->geometry()), qPrintable(QString("%1,%2 %3x%4").arg(popup->x()).arg(popup->y())
                                                              .arg(popup->width()).arg(popup->height())));
    popup->close();
  }

  void ProjectSwitchKeepsPromptAndAttachments() {
    Fixture f({Project("p1", "app"), Project("p2", "site")});
    f.AnswerLoad();
    QVERIFY(f.sheet->project_menu() != nullptr);
    QCOMPARE(f.sheet->project_menu()->text(), QString("app"));
    QVERIFY(f.sheet->header()->subtitle()->isHidden());
    QTest::keyClicks(f.sheet->composer()->editor(), "tidy up");
    QTemporaryDir dir;
    f.attachments->Add({DropItem::Path(dir.path())});
    CreationModel* before = &f.model();
    f.sheet->ChooseProject("p1");
    QCOMPARE(&f.model(), before);
    f.sheet->ChooseProject("nope");
    QCOMPARE(&f.model(), before);
    f.sheet->project_menu()->menu()->actions()[1]->trigger();
    QVERIFY(&f.model() != before);
    QCOMPARE(f.model().project().id(), "p2");
    QCOMPARE(f.model().prompt(), "tidy up");
    QCOMPARE(f.model().attachments().get(), static_cast<corvane::sheets::AttachmentSource*>(f.attachments.get()));
    QCOMPARE(f.sheet->project_menu()->text(), QString("site"));
    QCOMPARE(Count(f.fake, "ListBranches"), 2);
    QCOMPARE(f.sheet->composer()->editor()->toPlainText(), QString("tidy up"));

    // "Shell only" hides the editor; the prompt stays.
    f.AnswerLoad();
    int shell = f.sheet->agent_picker()->findText("Shell only");
    QVERIFY(shell > 0);
    f.sheet->agent_picker()->setCurrentIndex(shell);
    Q_EMIT f.sheet->agent_picker()->activated(shell);
    QCOMPARE(f.model().agent(), std::nullopt);
    QCOMPARE(f.sheet->prompt_label()->text(), QString("Agent"));
    QVERIFY(!f.sheet->composer()->editor()->isVisible());
    QCOMPARE(f.model().prompt(), "tidy up");
  }
};

QTEST_MAIN(NewWorkspaceSheetTest)
#include "new_workspace_sheet_test.moc"
