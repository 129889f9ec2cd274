// The pull-request list of a project with 300 open pull requests, asked for
// and painted in the application's view, beside `orvik pr ls --json` over
// the same daemon in the same run (bench/pr_list_bench.sh sets up the daemon
// and the fake GitHub; goal: at most 1.5 times). Both sides are answered
// from the daemon's last load of the lists, 30 items each as the forge
// gives them. Each round runs, in turns:
//   - orvik pr ls --project <id> --json, its output read;
//   - a new PullRequestsView of the project in a shown scroll area, as
//     the inspector makes one when it turns to the project, on the "All
//     open" segment: its first load, until the rows are built and painted;
//   - a reload of that shown view (what a change of the project's
//     workspaces asks), until the frame after the answer is painted;
//   - ListPullRequests alone through DaemonCommands.
// Prints the medians and the ratios.
//
//   bench/pr_list_bench.sh [build/bench]
//   (by hand: QT_QPA_PLATFORM=offscreen pr_list_bench <orvik> <project id>)
#include <QApplication>
#include <QProcess>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/Window/pull_request_row.h"
#include "app/Corvane/Window/pull_requests_model.h"
#include "app/Corvane/Window/pull_requests_view.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "bench/median.h"

namespace errs = corvane::errs;
using corvane::bench::Median;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::window::PullRequestLists;
using corvane::window::PullRequestRow;
using corvane::window::PullRequestsModel;
using corvane::window::PullRequestsView;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 41;
constexpr int kRows = 30;      // the forge's list limit
constexpr int kTotal = 300;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "pr_list_bench: %s\n", what.c_str());
  std::exit(1);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename F>
void Await(const F& future) {
  while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Notes when a row of the list, or anything, is painted.
class Paints : public QObject {
 public:
  Clock::time_point row_at, any_at;
  const QObject* row = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      any_at = Clock::now();
      if (qobject_cast<PullRequestRow*>(watched) != nullptr) {
        row_at = any_at;
        row = watched;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// Waits until the view shows all its rows and one of them was painted
// after since.
void AwaitRowsPainted(const PullRequestsView& view, const Paints& paints, Clock::time_point since) {
  auto done = [&] {
    if (static_cast<int>(view.rows().size()) != kRows || paints.row_at < since) return false;
    for (const PullRequestRow* r : view.rows())
      if (r == paints.row) return true;
    return false;
  };
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Waits until the view shows all its rows and something was painted after
// since: the frame that shows the answer, whether or not the rows changed.
void AwaitFrame(const PullRequestsView& view, const Paints& paints, Clock::time_point since) {
  while (static_cast<int>(view.rows().size()) != kRows || paints.any_at < since)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The wall time of `orvik pr ls --project <id> --json`, output read.
Clock::duration CommandLine(const char* orvik, const QString& project) {
  Clock::time_point t0 = Clock::now();
  QProcess p;
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(orvik, {"pr", "ls", "--project", project, "--json"});
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    Die("orvik pr ls --json failed: " + p.readAllStandardError().toStdString());
  }
  const QByteArray out = p.readAllStandardOutput();
  Clock::duration took = Clock::now() - t0;
  if (!out.contains("\"total\": " + QByteArray::number(kTotal))) Die("orvik pr ls --json lacks the 300 open");
  return took;
}

// The inspector's column, shown once: a scroll area that holds the view of
// the inspected project, made anew when the inspector turns to it.
struct Inspector {
  QScrollArea scroll;
  QVBoxLayout* layout = nullptr;
  PullRequestsView* view = nullptr;

  Inspector() {
    scroll.setWidgetResizable(true);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.resize(320, 900);
    auto* column = new QWidget;
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addStretch(1);
    scroll.setWidget(column);
  }
  void Show(PullRequestLists* lists, const std::string& project, const DaemonState* state, DaemonCommands* commands) {
    view = new PullRequestsView(
        PullRequestsView::Inputs{lists, project, "tool", state, commands, true, "", &scroll}, {});
    layout->insertWidget(0, view);
  }
  void Drop() {
    delete view;
    view = nullptr;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) Die("usage: pr_list_bench <orvik> <project id>");
  const char* orvik = argv[1];
  const std::string project = argv[2];

  corvane::orvikclient::DaemonLauncher launcher{orvik, std::chrono::seconds(60), std::chrono::seconds(60),
                                                std::chrono::seconds(60)};
  corvane::orvikclient::EventStream stream{&launcher, corvane::orvikclient::AppVersion()};
  DaemonState state{std::chrono::system_clock::now()};
  QObject::connect(&stream, &corvane::orvikclient::EventStream::Updated, &state, &DaemonState::Apply);
  DaemonCommands commands{[&]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    if (auto conn = stream.LiveConnection()) return conn;
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
  stream.Start();
  QTimer give_up;
  give_up.setSingleShot(true);
  QObject::connect(&give_up, &QTimer::timeout, [] { Die("the mirror never showed the project"); });
  give_up.start(60000);
  while (!state.connected() || !state.projects().contains(project))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  give_up.stop();

  Paints paints;
  app.installEventFilter(&paints);
  Inspector inspector;
  inspector.scroll.show();
  while (!inspector.scroll.isVisible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::vector<double> cli, first, reload, alone;
  for (int round = 0; round < kRounds; ++round) {
    Clock::duration c = CommandLine(orvik, QString::fromStdString(project));

    // A list the window has not shown yet: a model of its own.
    PullRequestLists lists;
    lists.ModelFor(project)->SetSegment(PullRequestsModel::Segment::kAllOpen);
    Clock::time_point t0 = Clock::now();
    inspector.Show(&lists, project, &state, &commands);
    AwaitRowsPainted(*inspector.view, paints, t0);
    Clock::time_point t1 = Clock::now();
    PullRequestsModel* model = lists.ModelFor(project);
    if (model->failure()) Die(*model->failure());
    if (model->response()->all_open().total() != kTotal) Die("the list lacks the 300 open");

    // The answer's rows are built after the load ends, on a later turn.
    Clock::time_point t2 = Clock::now();
    Clock::time_point answered;
    QFuture<void> again = model->Reload(project, &commands).then([&answered] { answered = Clock::now(); });
    Await(again);
    AwaitFrame(*inspector.view, paints, answered);
    Clock::time_point t3 = Clock::now();
    if (model->failure()) Die(*model->failure());

    Clock::time_point t4 = Clock::now();
    auto reply = commands.ListPullRequests(project, false);
    Await(reply);
    Clock::time_point t5 = Clock::now();
    if (!reply.result().ok()) Die(reply.result().error().message());
    inspector.Drop();

    if (round > 0) {  // the first round warms every side
      cli.push_back(Ms(c));
      first.push_back(Ms(t1 - t0));
      reload.push_back(Ms(t3 - t2));
      alone.push_back(Ms(t5 - t4));
    }
  }
  const double a = Median(cli);
  std::printf("pull-request list of %d open (%d rows shown), %d rounds\n", kTotal, kRows, kRounds - 1);
  std::printf("orvik pr ls --json:            %8.2f ms (median)\n", a);
  std::printf("view shown, loaded, painted:   %8.2f ms (median)  ratio %5.2f (goal <= 1.5)\n", Median(first),
              Median(first) / a);
  std::printf("shown view reloaded, painted:  %8.2f ms (median)  ratio %5.2f (goal <= 1.5)\n", Median(reload),
              Median(reload) / a);
  std::printf("ListPullRequests alone:        %8.2f ms (median)\n", Median(alone));
  return 0;
}
