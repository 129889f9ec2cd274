// Names, titles and branches from the daemon, a repository or a forge that
// hold controls, bidirectional overrides and line separators, in every view
// that shows them, offscreen: each view is built over such a text and every
// string it shows is read back (widget and window texts, tooltips, item
// and combo data, menu entries, and what its paint calls draw) and must
// hold none of those characters raw.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <functional>

#include "app/Corvane/Palette/palette_panel.h"
#include "app/Corvane/Sheets/cleanup_sheet.h"
#include "app/Corvane/Sheets/new_session_sheet.h"
#include "app/Corvane/Sheets/new_workspace_sheet.h"
#include "app/Corvane/Sheets/project_settings_sheet.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_view.h"
#include "app/Corvane/State/painted_text_testing.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Usage/usage_view.h"
#include "app/Corvane/Window/pull_request_actions.h"
#include "app/Corvane/Window/pull_requests_view.h"
#include "app/Corvane/Window/unread_popover.h"
#include "app/Corvane/Window/window_rig_testing.h"
#include "app/Corvane/Window/window_toolbar.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

namespace v1 = corvane::v1;
using corvane::orvikclient::StreamUpdate;
using corvane::state::RecordingCommands;
using corvane::window::testing::PullRequestWith;
using corvane::window::testing::WindowRig;

namespace {

// The first character a reader must never get raw, as "U+001B at 3"; empty
// when there is none. Tabs and line feeds are layout.
QString RawCharacter(const QString& text) {
  // Positions count UTF-16 units from zero, and the scan stops at the first hit: "zq", an escape
  // and "[31m" give "U+001B at 2".
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const char16_t u = c.unicode();
    // Of the characters below U+0020 only tab and line feed pass, so a carriage return is raw. The
    // bidirectional overrides fall under Other_Format; U+2028 and U+2029 have Unicode categories
    // of their own, so they are tested by value.
    bool raw = (u < 0x20 && u != '\t' && u != '\n') || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 ||
               c.category() == QChar::Other_Format;
    if (raw) return QStringLiteral("U+%1 at %2").arg(QString::number(u, 16).toUpper().rightJustified(4, '0')).arg(i);
  }
  return {};
}

// Every string a set of widgets and menus shows, each with where it was
// found.
class Shown {
 public:
  // The root itself is read even while hidden; a descendant counts when it would show if the root
  // were shown. Strings add up over calls, so a reader may hand over several roots.
  void Widget(QWidget* root) {
    QList<QWidget*> widgets{root};
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (w->isVisibleTo(root)) widgets << w;
    }
    for (QWidget* w : widgets) {
      const QString where = QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
      Add(where + " window title", w->windowTitle());
      Add(where + " tooltip", w->toolTip());
      Add(where + " accessible name", w->accessibleName());
      // The casts are separate tests, not an else chain, and a widget of no listed class still
      // gives its title, tooltip, accessible name and actions.
      if (auto* label = qobject_cast<QLabel*>(w)) Add(where + " text", label->text());
      if (auto* button = qobject_cast<QAbstractButton*>(w)) Add(where + " text", button->text());
      // What a field holds for editing is the user's to change; only what
      // it shows unasked is read.
      if (auto* line = qobject_cast<QLineEdit*>(w)) {
        if (line->isReadOnly()) Add(where + " text", line->text());
        Add(where + " placeholder", line->placeholderText());
      }
      if (auto* edit = qobject_cast<QPlainTextEdit*>(w); edit && edit->isReadOnly()) {
        Add(where + " text", edit->toPlainText());
      }
      if (auto* edit = qobject_cast<QTextEdit*>(w); edit && edit->isReadOnly()) {
        Add(where + " text", edit->toPlainText());
      }
      // The model is read rather than the popup, so the entries of a closed combo box count too.
      // The invalid parent index stands for the model's top level.
      if (auto* combo = qobject_cast<QComboBox*>(w)) Model(where, combo->model(), {});
      if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) Model(where, view->model(), {});
      if (auto* menu = qobject_cast<QMenu*>(w)) Menu(menu);
      for (QAction* a : w->actions()) Action(where, a);
    }
    // Text a widget draws for itself is in none of the properties above, so the painting is read
    // as well. That happens only for a root really on screen, which is why most readers show their
    // view and wait first.
    if (root->isVisible()) {
      for (const corvane::state::PaintedText& t : corvane::state::PaintTexts(root)) {
        Add(QString::fromLatin1(root->metaObject()->className()) + " painted", t.text);
      }
    }
  }
  void Menu(QMenu* menu) {
    // A menu may fill itself in answer to this signal, so it is sent before the title and entries
    // are read. Without it such a menu would look empty, as it is never popped up here.
    Q_EMIT menu->aboutToShow();
    Add("menu title", menu->title());
    for (QAction* a : menu->actions()) Action("menu", a);
  }
  void Action(const QString& where, QAction* a) {
    Add(where + " action", a->text());
    Add(where + " action tooltip", a->toolTip());
    // Menu and Action call each other, so submenus are read at any depth, each getting its own
    // aboutToShow first.
    if (a->menu() != nullptr) Menu(a->menu());
  }
  void Model(const QString& where, QAbstractItemModel* model, const QModelIndex& parent) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      for (int c = 0; c < model->columnCount(parent); ++c) {
        QModelIndex i = model->index(r, c, parent);
        Add(where + " item display", i.data(Qt::DisplayRole).toString());
        Add(where + " item tooltip", i.data(Qt::ToolTipRole).toString());
        // Children are looked for under the first column only, as Qt's tree models conventionally
        // hang them there. A flat list ends after one level.
        if (c == 0 && model->hasChildren(i)) Model(where, model, i);
      }
    }
  }

  void Add(const QString& where, const QString& text) {
    // Copies are kept, so the strings can still be checked after the reader has returned and its
    // widgets are destroyed. Empty ones would say nothing in either check.
    if (!text.isEmpty()) texts_.push_back({where, text});
  }
  // The strings that hold a raw character.
  QStringList Faults() const {
    // One line for each faulty string, naming its first raw character only; a string with an
    // escape and a bell is reported for the escape.
    QStringList out;
    for (const auto& [where, text] : texts_) {
      if (QString raw = RawCharacter(text); !raw.isEmpty()) out << where + ": " + raw + " in \"" + text + "\"";
    }
    return out;
  }
  // How many strings hold marker.
  int Holding(const QString& marker) const {
    int n = 0;
    // contains() adds 0 or 1, so a string with the marker twice still counts once.
    for (const auto& [where, text] : texts_) n += text.contains(marker);
    return n;
  }

 private:
  std::vector<std::pair<QString, QString>> texts_;
};

// Every name in the views carries this, so a view that shows none of the
// hostile text is caught as well.
constexpr char kMarker[] = "zq";

// One view: builds it over the hostile text and reads back what it shows.
using Reader = std::function<void(const std::string& hostile, Shown* shown)>;

// The rig lives only for this call, and so do the widgets taken from it; reading must be done
// before the function returns.
void Sidebar(const std::string& hostile, Shown* shown) {
  WindowRig r(hostile);
  shown->Widget(&r.window->sidebar_view());
}

void Header(const std::string& hostile, Shown* shown) {
  WindowRig r(hostile);
  r.window->sidebar().Select("alpha", true);
  // Lets updates queued by the selection run, so that the header and toolbar are read as they
  // stand for alpha.
  QCoreApplication::processEvents();
  shown->Widget(r.window->page_column());
  shown->Widget(r.toolbar);
}

void Palette(const std::string& hostile, Shown* shown) {
  WindowRig r(hostile);
  r.window->TogglePalette(corvane::palette::Mode::kWorkspaces);
  // On failure the QTest macros return from the function they stand in, here the reader and not
  // the test. That is why readers return void and why NothingRawIsShown looks at
  // currentTestFailed() after the call.
  QTRY_VERIFY(r.window->palette().isVisible());
  shown->Widget(&r.window->palette());
}

void BackMenu(const std::string& hostile, Shown* shown) {
  WindowRig r(hostile);
  r.window->sidebar().Select("alpha", true);
  // The back stack takes the workspace being left, so a second choice is needed: moving from alpha
  // to beta puts alpha on it and gives the menu an entry to read.
  r.window->sidebar().Select("beta", true);
  QTRY_VERIFY(!r.window->history().back_stack().empty());
  shown->Menu(r.toolbar->back_menu());
}

void UnreadPopover(const std::string& hostile, Shown* shown) {
  WindowRig r(hostile);
  r.toolbar->ToggleUnread();
  // Waits for the popover to be visible, since Shown reads painted text only from a visible root.
  QTRY_VERIFY(r.toolbar->popover()->isVisible());
  shown->Widget(r.toolbar->popover());
}

// Over a worktree (its stack, pull request and checks) and over the
// checkout (the project's pull-request list).
void Inspector(const std::string& hostile, Shown* shown) {
  WindowRig r(hostile);
  r.window->ToggleInspector();
  // One rig serves both selections, and the inspector is read after each one, so the strings of
  // both states end up in the same Shown.
  for (const char* workspace : {"alpha", "checkout"}) {
    r.window->sidebar().Select(workspace, true);
    QTRY_VERIFY(r.window->inspector()->isVisible());
    // On the second round the inspector may already be visible, and the wait above then passes at
    // once. Running the queued events gives the new selection its chance to reach the view.
    QCoreApplication::processEvents();
    shown->Widget(r.window->inspector());
  }
}

// The alerts that name a workspace, a project or branches.
void Alerts(const std::string& hostile, Shown* shown) {
  WindowRig r(hostile);
  const v1::Workspace& alpha = r.f.Mirror().workspaces().at("alpha");
  r.window->sidebar_actions().ConfirmDelete(alpha);
  r.window->sidebar_actions().ConfirmRemove(r.f.Mirror().projects().at("p"));
  // Built directly from the static helper, with the hostile text in all three names. The window is
  // its parent, so the search below finds it.
  QMessageBox* question = corvane::window::PullRequestActions::CheckOutQuestion(
      "project " + hostile, "from-" + hostile, "to-" + hostile, r.window.get());
  // show() returns at once, where exec() would block until someone pressed a button.
  question->show();
  r.flows->ShowMessage(corvane::window::CreationFlows::SetupFailedTitle(alpha), "output " + hostile);
  QCoreApplication::processEvents();
  int boxes = 0;
  for (QMessageBox* box : r.window->findChildren<QMessageBox*>()) {
    ++boxes;
    shown->Widget(box);
  }
  // Keeps the reader from passing when the calls above put up too few message boxes to read.
  QVERIFY(boxes >= 3);
}

void PullRequestRows(const std::string& hostile, Shown* shown) {
  corvane::state::DaemonState state{std::chrono::system_clock::now()};
  v1::Snapshot s;
  v1::Workspace* w = s.add_workspaces();
  w->set_id("w1");
  w->set_project_id("p1");
  w->set_kind(v1::WORKSPACE_KIND_CHECKOUT);
  w->set_name("checkout " + hostile);
  w->set_branch("main");
  // The snapshot goes in before the view is built, so the view finds the checkout w1 of project p1
  // there from the start.
  state.Apply(StreamUpdate::Snapshot(s));
  RecordingCommands fake;
  // The view is given pointers to state, fake and lists. Locals are destroyed in reverse order, so
  // these must be declared before it to outlive it.
  corvane::window::PullRequestLists lists;
  corvane::window::PullRequestsView view(
      {&lists, "p1", "project " + hostile, &state, &fake, true, "github.com", nullptr}, {});
  view.resize(320, 600);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  v1::ListPullRequestsResponse answer;
  // Only this group carries an item; the group of all open ones reports a total of 1 without
  // listing it.
  answer.mutable_review_requested()->set_total(1);
  *answer.mutable_review_requested()->add_items() = PullRequestWith(hostile);
  answer.mutable_mine()->set_total(0);
  answer.mutable_all_open()->set_total(1);
  answer.mutable_loaded_at()->set_seconds(QDateTime::currentSecsSinceEpoch());
  // Answer takes the index of a recorded call, so the view must have made its first request before
  // call 0 can be answered.
  QTRY_VERIFY(!fake.calls().empty());
  QVERIFY(fake.Answer(0, answer));
  // The rows come from the answer, so they are awaited before the view and their menus are read.
  QTRY_VERIFY(!view.findChildren<corvane::window::PullRequestRow*>().isEmpty());
  shown->Widget(&view);
  for (corvane::window::PullRequestRow* row : view.findChildren<corvane::window::PullRequestRow*>()) {
    // Each row fills a fresh menu that is never shown. It is not part of the view's widgets, so it
    // is read apart from them.
    QMenu menu;
    row->FillMenu(&menu);
    shown->Menu(&menu);
  }
}

void NewWorkspaceSheet(const std::string& hostile, Shown* shown) {
  RecordingCommands fake;
  corvane::orvikclient::FakePauseClock clock;
  v1::Project project;
  project.set_id("p1");
  project.set_name("project " + hostile);
  project.set_is_git(true);
  project.set_base_branch("base-" + hostile);
  auto attachments = std::make_shared<corvane::sheets::PromptAttachments>(&fake);
  // The model starts with no workspaces, so the hostile text comes from the project and from the
  // answers below.
  auto model = std::make_shared<corvane::sheets::CreationModel>(project, std::vector<v1::Workspace>{}, attachments);
  corvane::sheets::NewWorkspaceSheet sheet(
      model, {.projects = {project},
              .workspaces = [](const std::string&) { return std::vector<v1::Workspace>{}; },
              .live_project = {},
              .commands = &fake,
              .reveal = {},
              .background = {},
              .edit_setup = {},
              .close = {},
              .loads_form = true,
              .clock = &clock});
  sheet.show();
  QVERIFY(QTest::qWaitForWindowExposed(&sheet));
  // Calls are answered by name, so their order does not matter here. The size is read again on
  // each turn, so a request made in response to an earlier answer is reached too; calls of other
  // names stay unanswered.
  for (size_t i = 0; i < fake.calls().size(); ++i) {
    const std::string& name = fake.calls()[i].name;
    if (name == "ListBranches") {
      v1::ListBranchesResponse branches;
      branches.add_local()->set_name("branch-" + hostile);
      branches.add_remote()->set_name("origin/base-" + hostile);
      fake.Answer(i, branches);
    } else if (name == "ListAgents") {
      v1::ListAgentsResponse agents;
      agents.add_agents()->set_name("agent " + hostile);
      fake.Answer(i, agents);
    } else if (name == "SuggestSlug") {
      fake.Answer(i, std::string("slug-zq"));
    }
  }
  QCoreApplication::processEvents();
  shown->Widget(&sheet);
}

void NewSessionSheet(const std::string& hostile, Shown* shown) {
  RecordingCommands fake;
  v1::Workspace workspace;
  workspace.set_id("w1");
  workspace.set_project_id("p1");
  // Name, title and branch all carry the text, so whichever of them the sheet chooses to show is
  // tested.
  workspace.set_name("workspace " + hostile);
  workspace.set_title("title " + hostile);
  workspace.set_branch("branch-" + hostile);
  // The sheet takes a plain pointer to the model, which therefore has to be declared first and
  // outlive it.
  corvane::sheets::SessionCreationModel model(workspace, true,
                                              std::make_shared<corvane::sheets::PromptAttachments>(&fake), nullptr);
  corvane::sheets::NewSessionSheet sheet(&model, &fake, {});
  sheet.show();
  QVERIFY(QTest::qWaitForWindowExposed(&sheet));
  QTRY_VERIFY(!fake.calls().empty());
  v1::ListAgentsResponse agents;
  agents.add_agents()->set_name("agent " + hostile);
  // Answers by position: the agents request has to be the first call the sheet makes, or this
  // reply goes to another one.
  QVERIFY(fake.Answer(0, agents));
  QCoreApplication::processEvents();
  shown->Widget(&sheet);
}

void CleanupSheet(const std::string& hostile, Shown* shown) {
  corvane::state::DaemonState state{std::chrono::system_clock::now()};
  v1::Snapshot s;
  v1::Project* p = s.add_projects();
  p->set_id("p1");
  p->set_name("project " + hostile);
  v1::Workspace* w = s.add_workspaces();
  w->set_id("w1");
  w->set_project_id("p1");
  w->set_kind(v1::WORKSPACE_KIND_WORKTREE);
  w->set_name("workspace " + hostile);
  w->set_branch("branch-" + hostile);
  state.Apply(StreamUpdate::Snapshot(s));
  RecordingCommands fake;
  auto model = std::make_shared<corvane::sheets::CleanupModel>(std::nullopt, &state);
  corvane::sheets::CleanupSheet sheet(model, &fake, &fake, [] {});
  sheet.show();
  QVERIFY(QTest::qWaitForWindowExposed(&sheet));
  v1::ListCleanupCandidatesResponse answer;
  v1::CleanupCandidate* c = answer.add_candidates();
  // The candidate refers to the workspace by id alone. The hostile name and branch can reach the
  // sheet only through the snapshot, so this id must match the one set there.
  c->set_workspace_id("w1");
  c->set_number(12);
  c->set_action(v1::CLEANUP_ACTION_REMOVE);
  c->mutable_merged_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 3600);
  QTRY_VERIFY(!fake.calls().empty());
  QVERIFY(fake.Answer(0, answer));
  // One candidate must give exactly one box. QTRY_COMPARE wants the same type on both sides, hence
  // size_t(1).
  QTRY_COMPARE(sheet.boxes().size(), size_t(1));
  // A box that exists but is still hidden would be skipped by Shown::Widget, so its visibility is
  // awaited as well.
  QTRY_VERIFY(sheet.boxes()[0]->isVisible());
  shown->Widget(&sheet);
}

void ProjectSettingsSheet(const std::string& hostile, Shown* shown) {
  v1::Project project;
  project.set_id("p1");
  project.set_name("project " + hostile);
  project.set_is_git(true);
  project.set_base_branch("base-" + hostile);
  project.set_config_source(v1::CONFIG_SOURCE_REPO);
  v1::RepoScripts* scripts = project.mutable_repo_scripts();
  // The script's path and its body both carry the text, as both are the repository's to choose.
  scripts->set_setup_path(".orvik/setup-" + hostile + ".sh");
  scripts->set_setup("make " + hostile + "\n");
  scripts->set_setup_sha256("aa");
  RecordingCommands fake;
  auto model = std::make_shared<corvane::sheets::ProjectSettingsModel>(project);
  corvane::sheets::ProjectSettingsSheet sheet(model, &fake, 600, [] {});
  sheet.show();
  QVERIFY(QTest::qWaitForWindowExposed(&sheet));
  // The replies go by position: 0 the project, 1 the agents, 2 the branches. A change in the order
  // of the sheet's requests needs the same change here.
  QVERIFY(fake.Answer(0, project));
  v1::ListAgentsResponse agents;
  agents.add_agents()->set_name("agent " + hostile);
  QVERIFY(fake.Answer(1, agents));
  v1::ListBranchesResponse branches;
  branches.add_local()->set_name("branch-" + hostile);
  branches.add_remote()->set_name("origin/base-" + hostile);
  QVERIFY(fake.Answer(2, branches));
  QCoreApplication::processEvents();
  shown->Widget(&sheet);
}

void UsageScopeMenu(const std::string& hostile, Shown* shown) {
  corvane::state::DaemonState state{std::chrono::system_clock::now()};
  v1::Snapshot s;
  v1::Project* p = s.add_projects();
  p->set_id("p1");
  p->set_name("project " + hostile);
  state.Apply(StreamUpdate::Snapshot(s));
  corvane::usage::UsageModel model;
  corvane::usage::UsageView view(&model, &state, [] {});
  // The view is never shown, so nothing painted is read, only the properties, entries and actions
  // of the scope widget and its children.
  shown->Widget(view.scope());
}

}  // namespace

// Runs each of the 13 views against each of the 3 texts, 39 rows in all. The data function holds
// only names and texts, and the test function maps a name to its reader. Q_OBJECT in a .cc file is
// why the .moc file is included at the end.
class OutsideTextViewsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void NothingRawIsShown_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("hostile");
    const std::pair<const char*, const char*> texts[] = {
        {"escape and bell", "zq\x1b[31m\x07x"},
        {"right-to-left override", "zq\u202Etxt.exe"},
        {"line separator", "zq\u2028second"},
    };
    // These names must match the keys of readers in NothingRawIsShown: at() throws on an unknown
    // one, and a reader missing from this list is never run.
    for (const char* view : {"sidebar", "header", "palette", "back menu", "unread popover", "inspector", "alerts",
                             "pull-request rows", "new-workspace sheet", "new-session sheet", "clean-up sheet",
                             "project settings sheet", "usage scope menu"}) {
      for (const auto& [name, text] : texts) {
        QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(view, name))) << view << QString::fromUtf8(text);
      }
    }
  }
  void NothingRawIsShown() {
    QFETCH(QString, view);
    QFETCH(QString, hostile);
    const std::map<QString, Reader> readers = {
        {"sidebar", Sidebar},
        {"header", Header},
        {"palette", Palette},
        {"back menu", BackMenu},
        {"unread popover", UnreadPopover},
        {"inspector", Inspector},
        {"alerts", Alerts},
        {"pull-request rows", PullRequestRows},
        {"new-workspace sheet", NewWorkspaceSheet},
        {"new-session sheet", NewSessionSheet},
        {"clean-up sheet", CleanupSheet},
        {"project settings sheet", ProjectSettingsSheet},
        {"usage scope menu", UsageScopeMenu},
    };
    Shown shown;
    readers.at(view)(hostile.toStdString(), &shown);
    // A reader that failed halfway has left shown incomplete, and going on would only add a
    // second, misleading failure.
    if (QTest::currentTestFailed()) return;
    // Checked before the faults, because a view that shows nothing has no faults either and would
    // pass.
    QVERIFY2(shown.Holding(QString::fromLatin1(kMarker)) > 0, "the view shows none of the text");
    QStringList faults = shown.Faults();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
  }
};

// The views are widgets and need a QApplication, which this macro creates before running the
// tests.
QTEST_MAIN(OutsideTextViewsTest)

#include "outside_text_views_test.moc"
