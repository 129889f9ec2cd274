// Draws the project pieces for review by eye and saves them as PNGs in a
// folder: the project settings sheet in both script sources, a
// pull-request list with chips, and the clean-up sheet.
//
//   corvane_project_screenshot out/
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/Corvane/Sheets/cleanup_sheet.h"
#include "app/Corvane/Sheets/project_settings_sheet.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Window/pull_requests_view.h"

using namespace corvane;
namespace v1 = corvane::v1;

namespace {

// Builds the same git project for either config source. Only the repo source also gets a setup
// script with its path and hash, so the two sheets differ by that part of the data.
v1::Project Project(v1::ConfigSource source) {
  v1::Project p;
  p.set_id("p1");
  p.set_name("corvane");
  p.set_is_git(true);
  p.set_base_branch("main");
  p.set_workspace_default(v1::WORKSPACE_KIND_WORKTREE);
  p.set_pr_polling(true);
  p.set_config_source(source);
  p.mutable_config()->add_copy_files(".env");
  p.mutable_config()->add_copy_files("config/local.toml");
  if (source == v1::CONFIG_SOURCE_REPO) {
    v1::RepoScripts* s = p.mutable_repo_scripts();
    s->set_setup_path(".orvik/setup.sh");
    s->set_setup("npm ci\nnpm run build\n");
    s->set_setup_sha256("aa");
  }
  return p;
}

v1::ProjectPullRequest Pr(uint64_t n, const char* title, const char* author, const char* branch, v1::CIState ci,
                          v1::ReviewState review, bool fork, bool draft, bool requested, const char* workspace) {
  v1::ProjectPullRequest pr;
  v1::ChangeRequest* cr = pr.mutable_change_request();
  cr->set_number(n);
  cr->set_title(title);
  cr->set_head_branch(branch);
  cr->set_url("https://github.com/o/r/pull/" + std::to_string(n));
  cr->set_state(draft ? v1::CHANGE_STATE_DRAFT : v1::CHANGE_STATE_OPEN);
  cr->mutable_ci()->set_state(ci);
  cr->set_review(review);
  // Derives the age from the number, so the rows show different ages: #128 was opened 128 hours
  // ago, which is 5 days and 8 hours.
  cr->mutable_opened_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - n * 3600);
  pr.set_author(author);
  pr.set_fork(fork);
  pr.set_review_requested(requested);
  pr.set_can_create(true);
  pr.set_workspace_id(workspace);
  return pr;
}

// Takes the height from the size hint, with a floor of 10 pixels, but never makes the widget
// narrower than it is now. A list set to 300 wide therefore stays at least 300 wide in its
// picture.
bool Save(QWidget& w, const QString& path) {
  w.resize(w.sizeHint().expandedTo(QSize(w.width(), 10)));
  return w.grab().save(path);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane_project_screenshot out-dir\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Stands in for the daemon: calls are recorded in order and answered below by their index, so
  // the order in which widgets are shown and answered matters.
  state::RecordingCommands fake;
  v1::Snapshot snap;
  *snap.add_projects() = Project(v1::CONFIG_SOURCE_LOCAL);
  v1::Workspace* w = snap.add_workspaces();
  // Pull request 133 and the clean-up candidate below refer to this id, so they must keep matching
  // it.
  w->set_id("w1");
  w->set_project_id("p1");
  w->set_kind(v1::WORKSPACE_KIND_WORKTREE);
  w->set_name("fix-login");
  w->set_title("Fix the login redirect");
  state::DaemonState state(std::chrono::system_clock::now());
  state.Apply(orvikclient::StreamUpdate::Snapshot(snap));

  // Owns the settings sheets until main returns, because shots holds bare pointers that the timer
  // callback uses after the loop has ended.
  std::vector<std::unique_ptr<QWidget>> keep;
  std::vector<std::pair<QWidget*, QString>> shots;
  for (v1::ConfigSource source : {v1::CONFIG_SOURCE_LOCAL, v1::CONFIG_SOURCE_REPO}) {
    auto model = std::make_shared<sheets::ProjectSettingsModel>(Project(source));
    auto sheet = std::make_unique<sheets::ProjectSettingsSheet>(model, &fake, 900, [] {});
    sheet->show();
    // The index of the latest call, so showing the sheet must have recorded one. The indexes first
    // + 1 and first + 2 lie past the end at this moment, so the project has to be answered before
    // the agents and the branches.
    size_t first = fake.calls().size() - 1;
    fake.Answer(first, Project(source));
    v1::ListAgentsResponse agents;
    agents.add_agents()->set_name("claude");
    agents.add_agents()->set_name("codex");
    fake.Answer(first + 1, agents);
    v1::ListBranchesResponse branches;
    branches.add_local()->set_name("main");
    fake.Answer(first + 2, branches);
    shots.emplace_back(sheet.get(), out + (source == v1::CONFIG_SOURCE_LOCAL ? "/project-settings-local.png"
                                                                             : "/project-settings-repo.png"));
    // Moving the unique_ptr leaves the sheet at the same address, so the pointer already in shots
    // stays valid.
    keep.push_back(std::move(sheet));
  }

  window::PullRequestLists lists;
  auto list = std::make_unique<window::PullRequestsView>(
      window::PullRequestsView::Inputs{&lists, "p1", "corvane", &state, &fake, true, "github.com", nullptr},
      window::PullRequestHandlers{});
  list->resize(300, 10);
  list->show();
  v1::ListPullRequestsResponse answer;
  v1::PullRequestSegment* seg = answer.mutable_review_requested();
  // Matches the three items added below. The other two segments get a total but no items.
  seg->set_total(3);
  *seg->add_items() = Pr(128, "Speed up the sidebar's first paint", "octocat", "fast-sidebar", v1::CI_STATE_PASSING,
                         v1::REVIEW_STATE_UNSPECIFIED, false, false, true, "");
  *seg->add_items() = Pr(131, "Draft: forks can open workspaces", "a-contributor-with-a-long-name", "fork-workspaces",
                         v1::CI_STATE_PASSING, v1::REVIEW_STATE_NONE, true, true, false, "");
  *seg->add_items() = Pr(133, "Fix the login redirect", "someone", "fix-login", v1::CI_STATE_FAILING,
                         v1::REVIEW_STATE_CHANGES_REQUESTED, false, false, false, "w1");
  answer.mutable_mine()->set_total(1);
  answer.mutable_all_open()->set_total(12);
  answer.mutable_loaded_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 300);
  // Answers the latest call, so this must come before the clean-up sheet is shown and can record
  // calls of its own.
  fake.Answer(fake.calls().size() - 1, answer);
  // Selects the fork's draft, #131, and then syncs the view, since the selection was changed on
  // the model and not through the list.
  lists.ModelFor("p1")->SetSelected(131);
  list->Sync();
  shots.emplace_back(list.get(), out + "/pull-requests.png");

  auto cleanup_model = std::make_shared<sheets::CleanupModel>(std::nullopt, &state);
  auto cleanup = std::make_unique<sheets::CleanupSheet>(cleanup_model, &fake, &fake, [] {});
  cleanup->show();
  v1::ListCleanupCandidatesResponse candidates;
  v1::CleanupCandidate* c = candidates.add_candidates();
  c->set_workspace_id("w1");
  c->set_number(133);
  c->set_action(v1::CLEANUP_ACTION_REMOVE);
  // Two days ago, as 2 * 86400 seconds.
  c->mutable_merged_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 2 * 86400);
  fake.Answer(fake.calls().size() - 1, candidates);
  shots.emplace_back(cleanup.get(), out + "/cleanup.png");

  int rc = 0;
  // Fires once the event loop below is running, which gives events posted by the shown widgets 50
  // ms to be handled before the grab.
  QTimer::singleShot(50, &app, [&] {
    for (auto& [widget, path] : shots) {
      // A failed save only sets the exit code to 1; the remaining pictures are still written.
      if (!Save(*widget, path)) rc = 1;
    }
    app.quit();
  });
  app.exec();
  return rc;
}
