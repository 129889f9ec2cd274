// new_workspace_keys_bench: each keystroke in the branch picker of the
// new-workspace sheet on a project with 2,000 branches (1,200 local, 800 on
// origin, some checked out elsewhere), from the key press to the end of the
// repaint it causes (the picker window's update request that follows it);
// beside it the branch list's own filtering alone (FilteredBranches over
// the same branches for the same queries). Goal: no keystroke over 16 ms.
//
//   DISPLAY=:99 QT_QPA_PLATFORM=xcb new_workspace_keys_bench [rounds]
//
// Each round types filters into the picker one key at a time and deletes
// them again with Backspace. Prints the median, p99 and worst in
// milliseconds of each set. Run by bench/new_workspace_keys_bench.sh.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Corvane/Sheets/new_workspace_sheet.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

using namespace corvane;

namespace {

class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    bool handled = QApplication::notify(receiver, event);
    if (event->type() == QEvent::UpdateRequest && receiver == watched && after_update) after_update();
    return handled;
  }
  QObject* watched = nullptr;
  std::function<void()> after_update;
};

v1::ListBranchesResponse Branches() {
  const char* words[] = {"parser", "login", "theme", "docs", "cache", "sync", "upload", "search", "billing", "auth"};
  v1::ListBranchesResponse r;
  for (int i = 0; i < 2000; ++i) {
    bool local = i < 1200;
    v1::Branch* b = local ? r.add_local() : r.add_remote();
    std::string name = std::string(i % 3 ? "feature/" : "fix/") + words[i % 10] + "-" + std::to_string(i);
    b->set_name(local ? name : "origin/" + name);
    b->set_commit("c" + std::to_string(i));
    b->mutable_committed_at()->set_seconds(1700000000 + (i * 7919) % 100000);
    if (local && i % 50 == 7) b->set_checked_out_in("w" + std::to_string(i));
  }
  r.mutable_local(0)->set_name("main");
  r.mutable_local(0)->set_is_default(true);
  return r;
}

size_t Last(const state::RecordingCommands& fake, const std::string& name) {
  for (size_t i = fake.calls().size(); i-- > 0;)
    if (fake.calls()[i].name == name) return i;
  qFatal("no call %s", name.c_str());
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  TimedApp app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  state::RecordingCommands fake;
  orvikclient::FakePauseClock clock;
  v1::Project project;
  project.set_id("p1");
  project.set_name("app");
  project.set_is_git(true);
  project.set_path("/src/app");
  auto attachments = std::make_shared<sheets::PromptAttachments>(&fake);
  auto model = std::make_shared<sheets::CreationModel>(project, std::vector<v1::Workspace>{}, attachments);
  sheets::NewWorkspaceSheet sheet(model, sheets::NewWorkspaceSheet::Inputs{
                                             .projects = {project},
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
  fake.Answer(Last(fake, "SuggestSlug"), std::string("calm-fox"));
  fake.Answer(Last(fake, "ListBranches"), Branches());
  v1::ListAgentsResponse agents;
  agents.add_agents()->set_name("claude");
  agents.set_default_agent("claude");
  fake.Answer(Last(fake, "ListAgents"), agents);
  sheets::BranchPicker* picker = sheet.OpenPicker();
  QEventLoop settle;
  QTimer::singleShot(500, &settle, &QEventLoop::quit);
  settle.exec();
  app.watched = picker->window();
  if (picker->rows().size() < 2000) qFatal("picker shows %zu rows", picker->rows().size());

  // One key into the picker's search field and the repaint it causes.
  int stalls = 0;
  auto press = [&](int key, const QString& text) {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
      ++stalls;
      loop.quit();
    });
    app.after_update = [&] { loop.quit(); };
    QElapsedTimer timer;
    timer.start();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(picker->search(), &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(picker->search(), &up);
    limit.start(1000);
    loop.exec();
    app.after_update = nullptr;
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
  };
  const std::vector<std::string> queries = {"feature/parser-1", "origin/sync", "fix/auth-9", "zz"};
  std::vector<double> keys, filtering;
  size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& query : queries) {
      for (char c : query) keys.push_back(press(QChar(c).toUpper().unicode(), QString(QChar(c))));
      for (size_t i = 0; i < query.size(); ++i) keys.push_back(press(Qt::Key_Backspace, {}));
      // The anchor: the same filters, prefix by prefix, down and back up.
      for (size_t n = 1; n <= query.size(); ++n) {
        QElapsedTimer timer;
        timer.start();
        sink += model->FilteredBranches(query.substr(0, n)).size();
        filtering.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      }
      for (size_t n = query.size(); n-- > 0;) {
        QElapsedTimer timer;
        timer.start();
        sink += model->FilteredBranches(query.substr(0, n)).size();
        filtering.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      }
    }
  }
  if (!picker->search()->text().isEmpty()) qFatal("search field not emptied");
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("%-52s %8.2f %8.2f %8.2f %6zu\n", name, Percentile(v, 0.5), Percentile(v, 0.99),
                *std::max_element(v.begin(), v.end()), v.size());
  };
  std::printf("%-52s %8s %8s %8s %6s\n", "key to repaint (ms)", "median", "p99", "worst", "keys");
  row("branch picker, 2,000 branches, goal worst < 16", keys);
  row("FilteredBranches alone (anchor)", filtering);
  std::printf("keys without a repaint within 1 s: %d (rows seen %zu)\n", stalls, sink);
  return 0;
}
