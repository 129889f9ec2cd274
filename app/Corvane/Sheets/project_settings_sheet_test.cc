// The project settings sheet offscreen over the recording commands: the
// rows of a folder and of a git project, the repository mode's read-only
// scripts and approval, the agent picker, Save closing after the answer,
// Escape in an editor, and the editor heights.
#include "app/Corvane/Sheets/project_settings_sheet.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/Corvane/Sheets/script_editor.h"
#include "app/Corvane/Sheets/sheet_host.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/State/shown_as_text_testing.h"

using corvane::sheets::ProjectSettingsModel;
using corvane::sheets::ProjectSettingsSheet;
using corvane::sheets::SheetHost;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;

namespace {

// Shows the settings sheet over recording commands, plays the daemon by answering recorded calls
// by position, then works the sheet's widgets and checks the calls and closes that follow. Project
// builds the message the sheet is opened on, and Rig shows the sheet and answers its loading
// calls, so a test starts from a loaded form. Those answers go by call order (project 0, agents 1,
// and for git branches 2), so a change in the sheet's loading order breaks the setup. ReturnSaves
// builds the same parts inside a real host window, because there the key has to travel through a
// window.
v1::Project Project(bool git, v1::ConfigSource source, const std::string& name = "app") {
  v1::Project p;
  p.set_id("p1");
  p.set_name(name);
  p.set_is_git(git);
  p.set_base_branch(git ? "main" : "");
  p.set_config_source(source);
  if (source == v1::CONFIG_SOURCE_REPO) {
    v1::RepoScripts* s = p.mutable_repo_scripts();
    // The name becomes part of the path, so a name with markup in it turns up in two places on the
    // sheet; NamesShowAsText counts on that.
    s->set_setup_path(".orvik/" + name + ".sh");
    s->set_setup("make\n");
    s->set_setup_sha256("aa");
  }
  return p;
}

// The sheet is declared after the fake and the model, so it is destroyed before them and its
// pointer to the fake stays valid to the end.
struct Rig {
  Rig(bool git, v1::ConfigSource source, const std::string& name = "app") : project(Project(git, source, name)) {
    model = std::make_shared<ProjectSettingsModel>(project);
    sheet = std::make_unique<ProjectSettingsSheet>(model, &fake, 600, [this] { ++closes; });
    sheet->show();
    QVERIFY(fake.Answer(0, project));
    v1::ListAgentsResponse agents;
    agents.add_agents()->set_name("claude");
    QVERIFY(fake.Answer(1, agents));
    // A folder project has no branches to list, so this answer is given for git alone.
    if (git) QVERIFY(fake.Answer(2, v1::ListBranchesResponse()));
  }
  v1::Project project;
  RecordingCommands fake;
  std::shared_ptr<ProjectSettingsModel> model;
  std::unique_ptr<ProjectSettingsSheet> sheet;
  int closes = 0;
};

}  // namespace

// Qt Test runs the private slots as separate test functions, and each builds its own sheet and
// fake.
class ProjectSettingsSheetTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void RowsOfAFolderAndAGitProject() {
    Rig folder(false, v1::CONFIG_SOURCE_LOCAL);
    QCOMPARE(folder.sheet->RowLabels(), (std::vector<std::string>{"Default agent:", "Quick create:", "Scripts from:",
                                                                  "Files to copy:", "Setup script:",
                                                                  "Teardown script:"}));
    QComboBox* agent = folder.sheet->agent_picker();
    QCOMPARE(agent->itemText(0), "Daemon default");
    QCOMPARE(agent->currentIndex(), 0);
    // Entry 0 is the daemon's default and the agent from the answer comes at 2; entry 1 is left
    // unchecked.
    QCOMPARE(agent->itemText(2), "claude");

    Rig repo(true, v1::CONFIG_SOURCE_REPO);
    // Twelve rows against the folder's six. The empty string is a row that has no label of its
    // own, and it counts in the order like the rest.
    QCOMPARE(repo.sheet->RowLabels(),
             (std::vector<std::string>{"Base branch:", "New workspaces:", "Default agent:", "Quick create:",
                                       "Pull requests:", "", "Finished reviews:", "Scripts from:", "Files to copy:",
                                       "Setup script:", "Teardown script:", "Approval:"}));
    QVERIFY(!repo.sheet->agent_picker()->isEnabled());
    QCOMPARE(repo.sheet->source_button(v1::CONFIG_SOURCE_LOCAL)->text(), "This Computer");
    repo.sheet->approve_button()->click();
    // The approval carries the project id and "aa", the setup hash that Project filled in, so what
    // is approved is the script with that hash and not just whatever lies at the path.
    QCOMPARE(repo.fake.CallLines().back(), (std::vector<std::string>{"ApproveScripts", "p1", "aa", ""}));
  }

  // The project's name and its script's path show as text.
  void NamesShowAsText() {
    Rig r(true, v1::CONFIG_SOURCE_REPO, "<b>x</b><img src=q>");
    corvane::state::ShownAsText shown = corvane::state::FindShowing(r.sheet.get(), "<img src=q>");
    // The count keeps the next check from passing on nothing: if no label held the text, the list
    // of faults would be empty too. Two labels are the least, one for the name and one for the
    // script's path.
    QVERIFY2(shown.labels >= 2, qPrintable(QString::number(shown.labels)));
    QVERIFY2(shown.faults.isEmpty(), qPrintable(shown.faults.join('\n')));
  }

  void SavesAndCloses() {
    Rig r(true, v1::CONFIG_SOURCE_LOCAL);
    QVERIFY(!r.sheet->save_button()->isEnabled());
    r.sheet->setup_editor()->setFocus();
    QTest::keyClicks(r.sheet->setup_editor(), "make");
    QVERIFY(r.sheet->save_button()->isEnabled());
    QVERIFY(!r.sheet->source_button(v1::CONFIG_SOURCE_REPO)->isEnabled());  // edits unsaved
    r.sheet->save_button()->click();
    // any_cast by value throws if the last call holds another request type, so this line also
    // proves that Save sent an update.
    auto request = std::any_cast<v1::UpdateProjectRequest>(r.fake.calls().back().request);
    QCOMPARE(request.config().setup(), "make");
    v1::Project saved = r.project;
    saved.mutable_config()->set_setup("make");
    // The sheet waits for the daemon's answer, here the project with the new script in it, before
    // it closes.
    QVERIFY(r.fake.Answer(r.fake.calls().size() - 1, saved));
    QTRY_COMPARE(r.closes, 1);
    // The close callback merely counts, so the sheet is still there after the first close and
    // Escape in the editor can ask for a second one.
    QTest::keyClick(r.sheet->setup_editor(), Qt::Key_Escape);
    QCOMPARE(r.closes, 2);
  }

  // The empty setup editor's two comment lines, in the tertiary colour and
  // whole; the footnotes of the setup script and of quick create, with
  // the Linux chord.
  void SetupPlaceholderAndFootnotes() {
    Rig r(true, v1::CONFIG_SOURCE_LOCAL);
    r.sheet->resize(r.sheet->sizeHint());
    r.sheet->show();
    QLabel* placeholder = r.sheet->setup_placeholder();
    QTRY_VERIFY(placeholder->isVisible());
    QCOMPARE(placeholder->text(),
             QString("# Runs in each new worktree. Example: reuse build caches from the main checkout.\n"
                     "# cp -cR \"$ORVIK_PROJECT_PATH/build/cache\" build/"));
    const QColor shown = placeholder->palette().color(QPalette::WindowText);
    QVERIFY(shown != r.sheet->setup_editor()->palette().color(QPalette::Text));
    // The tertiary colour is the application palette's disabled text colour. The check before it
    // makes sure that this differs from the editor's normal text, or a match would prove little.
    QCOMPARE(shown, QPalette().color(QPalette::Disabled, QPalette::Text));
    // Inside the editor and tall enough for its wrapped lines.
    QWidget* viewport = r.sheet->setup_editor()->viewport();
    // right() is the last pixel column inside the label, so in a viewport 300 wide it may be 299
    // at most.
    QVERIFY(placeholder->geometry().right() < viewport->width());
    // heightForWidth is the height the wrapped text needs at the present width; with less, the
    // last line would be cut off.
    QVERIFY(placeholder->height() >= placeholder->heightForWidth(placeholder->width()));
    QStringList texts;
    for (QLabel* l : r.sheet->findChildren<QLabel*>()) texts << l->text();
    // contains on a string list matches whole entries, so every word of the footnote counts.
    QVERIFY(texts.contains("Runs in each new worktree with /bin/sh, unless it starts with #!, for up to 10 minutes. "
                           "It gets ORVIK_PROJECT_PATH, ORVIK_WORKSPACE_PATH and ORVIK_BRANCH."));
    QVERIFY(texts.contains("Ctrl+Shift+N creates at once with defaults, without this sheet."));
  }

  // On the window, Return is Save, not the first button of the form.
  void ReturnSaves() {
    v1::Project project = Project(true, v1::CONFIG_SOURCE_LOCAL);
    RecordingCommands fake;
    QWidget window;
    window.resize(900, 800);
    window.show();
    SheetHost host(&window);
    int ended = 0;
    // The first function runs when the sheet has ended; the second builds the sheet around the
    // close function the host hands it.
    host.Present([&] { ++ended; }, [&](SheetHost::Close close) {
      return new ProjectSettingsSheet(std::make_shared<ProjectSettingsModel>(project), &fake, 600, std::move(close));
    });
    QApplication::setActiveWindow(host.sheet());
    // Without an active window there is no focus widget, and the Return below would have nowhere
    // to go.
    QVERIFY(QTest::qWaitForWindowActive(host.sheet()));
    QVERIFY(fake.Answer(0, project));
    QVERIFY(fake.Answer(1, v1::ListAgentsResponse()));
    QVERIFY(fake.Answer(2, v1::ListBranchesResponse()));
    auto* sheet = host.sheet()->findChild<ProjectSettingsSheet*>();
    QTRY_VERIFY(sheet->setup_editor()->isEnabled());
    QTest::keyClicks(sheet->setup_editor(), "make");
    // The focus leaves the editor, so that Return is pressed on a form control other than the text
    // field.
    sheet->agent_picker()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Three loading calls and one save: Return saved once and set off no other call.
    QCOMPARE(fake.calls().size(), 4u);
    QCOMPARE(std::any_cast<v1::UpdateProjectRequest>(fake.calls().back().request).config().setup(), "make");
    v1::Project saved = project;
    saved.mutable_config()->set_setup("make");
    QVERIFY(fake.Answer(3, saved));
    QTRY_COMPARE(ended, 1);
  }

  void Heights() {
    QCOMPARE(ProjectSettingsSheet::EditorHeight("", 120, 200), 120);
    QCOMPARE(ProjectSettingsSheet::EditorHeight("1\n2\n3\n4\n5\n6", 120, 200), 120);
    // Nineteen newlines make twenty lines, which need more than the upper bound, so the result
    // stops at 200.
    QCOMPARE(ProjectSettingsSheet::EditorHeight(std::string(19, '\n'), 120, 200), 200);
    QCOMPARE(ProjectSettingsSheet::EditorHeight("", 60, 120), 60);
    // Four lines need 72, which lies between the bounds 60 and 120, so the text's own height comes
    // through.
    QCOMPARE(ProjectSettingsSheet::EditorHeight("a\nb\nc\nd", 60, 120), 72);
    QCOMPARE(ProjectSettingsSheet::MaxFormHeight(500), 330);
    // The input falls by 120 from the case above but the result by 90, so the two do not differ by
    // a fixed margin.
    QCOMPARE(ProjectSettingsSheet::MaxFormHeight(380), 240);
  }
};

// Makes a main with a QApplication, which the widgets need. The moc include below is there because
// the Q_OBJECT class is defined in a .cc file.
QTEST_MAIN(ProjectSettingsSheetTest)
#include "project_settings_sheet_test.moc"
