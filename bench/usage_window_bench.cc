// The usage window's reload of a large report beside `orvik usage --json`
// for the same range, side by side in one run against one orvikd: a year
// of Claude Code usage in 20 projects of 10 workspaces each (200 sessions,
// 10,000 priced responses), asked for as a custom range of 365 days. One
// side runs `orvik usage --period <from>..<to> --json`; the other changes
// the period of a shown usage view and waits until its chart has painted
// the new report: the call through DaemonCommands, the model's derived
// values, the tiles, the table and the chart. Each round moves the range by
// a day, so every report differs from the one before. Alternating rounds;
// prints the medians, their ratio (goal: at most 1.5), GetUsage alone and
// the painting once the answer is shown.
//
//   cmake --preset bench && cmake --build build/bench --target usage_window_bench orvik orvikd orvik-session
//   QT_QPA_PLATFORM=offscreen taskset -c 12-14 build/bench/bench/usage_window_bench build/bench/bin/orvik
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/Usage/usage_chart.h"
#include "app/Corvane/Usage/usage_model.h"
#include "app/Corvane/Usage/usage_table.h"
#include "app/Corvane/Usage/usage_view.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "core/internal/clock/time.h"
#include "core/internal/paths/paths.h"
#include "core/internal/store/store.h"
#include "bench/median.h"

namespace store = corvane::store;
namespace ctx = corvane::ctx;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::usage::UsageModel;
using corvane::usage::UsagePeriod;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProjects = 20;
constexpr int kWorkspaces = 10;
constexpr int kResponses = 50;
constexpr int kRounds = 11;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "usage_window_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(const errs::Error& err) {
  if (err) Die(err.message());
}

// Projects, workspaces and sessions in the store; one transcript a session
// with its responses spread over the last year.
void Seed(const QString& home) {
  auto paths = corvane::paths::Default();
  if (!paths.ok()) Die(paths.error().message());
  QDir().mkpath(QString::fromStdString(paths->State));
  auto st = store::Store::Open(ctx::Background(), paths->Database());
  if (!st.ok()) Die(st.error().message());
  const corvane::clock::Time at = corvane::clock::Now();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int p = 0; p < kProjects; ++p) {
    QString folder = home + QStringLiteral("/src/p%1").arg(p);
    QDir().mkpath(folder);
    store::Project project;
    project.ID = "p" + std::to_string(100000000000 + p);
    project.Name = "project " + std::to_string(p);
    project.Path = folder.toStdString();
    project.WorkspaceDefault = "checkout";
    project.ConfigSource = "local";
    project.CreatedAt = at;
    Check(st->Projects().CreateProject(ctx::Background(), project));
    for (int w = 0; w < kWorkspaces; ++w) {
      int n = p * kWorkspaces + w;
      QString wfolder = folder + QStringLiteral("/w%1").arg(w);
      QDir().mkpath(wfolder);
      store::Workspace ws;
      ws.ID = "w" + std::to_string(100000000000 + n);
      ws.ProjectID = project.ID;
      ws.Kind = "checkout";
      ws.Name = "workspace-" + std::to_string(w);
      ws.Path = wfolder.toStdString();
      ws.Status = "ready";
      ws.CreatedAt = at;
      Check(st->Workspaces().CreateWorkspace(ctx::Background(), ws));
      std::string sid = QStringLiteral("%1-0000-4000-8000-%2").arg(n, 8, 16, QChar('0')).arg(n, 12, 16, QChar('0')).toStdString();
      Check(st->AgentSessions().RecordAgentSession(ctx::Background(), ws.ID, "claude", sid, at));
      QString dir = home + QStringLiteral("/.claude/projects/p%1-w%2").arg(p).arg(w);
      QDir().mkpath(dir);
      QFile out(dir + "/" + QString::fromStdString(sid) + ".jsonl");
      if (!out.open(QIODevice::WriteOnly)) Die("cannot write a transcript");
      for (int i = 0; i < kResponses; ++i) {
        QDateTime when = now.addSecs(-static_cast<int64_t>((n * 7 + i * 617 * 1013) % (360 * 86400)) - 3600);
        QString line = QStringLiteral(
            R"({"type":"assistant","sessionId":"%1","cwd":"%2","timestamp":"%3","version":"2.1.0","requestId":"req_%4_%5",)"
            R"("message":{"id":"msg_%4_%5","model":"claude-sonnet-4-5-20250929","role":"assistant","content":[],)"
            R"("usage":{"input_tokens":%6,"output_tokens":%7,"cache_read_input_tokens":%8,"cache_creation_input_tokens":%9}}})"
            "\n")
                           .arg(QString::fromStdString(sid), wfolder, when.toString(Qt::ISODateWithMs))
                           .arg(n)
                           .arg(i)
                           .arg(3 + i % 50)
                           .arg(100 + (i * 7) % 900)
                           .arg(10000 + (i * 131) % 90000)
                           .arg((i * 37) % 5000);
        out.write(line.toUtf8());
      }
    }
  }
  Check(st->Close());
}

template <typename F>
void Await(const F& future) {
  while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

using corvane::bench::Median;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Notes each paint of the widget it watches.
class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// The wall time of `orvik usage --period <wire> --json`, output read and
// dropped.
Clock::duration CommandLine(const char* orvik, const std::string& wire) {
  Clock::time_point t0 = Clock::now();
  QProcess p;
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(orvik, {"usage", "--period", QString::fromStdString(wire), "--json"});
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    Die("orvik usage --json failed: " + p.readAllStandardError().toStdString());
  }
  if (p.readAllStandardOutput().size() < 100) Die("orvik usage --json printed no report");
  return Clock::now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) Die("usage: usage_window_bench <orvik>");
  QTemporaryDir home(QDir::tempPath() + "/usage-window-bench-XXXXXX");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("CLAUDE_CONFIG_DIR", (home.path() + "/.claude").toUtf8());
  qputenv("CODEX_HOME", (home.path() + "/.codex").toUtf8());
  qputenv("SHELL", "/bin/sh");
  QDir(home.path()).mkpath("config/corvane");
  QFile config(home.path() + "/config/corvane/config.toml");
  if (!config.open(QIODevice::WriteOnly)) Die("cannot write config.toml");
  config.write("[pricing]\nauto_update = false\n");
  config.close();
  Seed(home.path());

  corvane::orvikclient::DaemonLauncher launcher{argv[1], std::chrono::seconds(60), std::chrono::seconds(60),
                                                std::chrono::seconds(60)};
  corvane::orvikclient::EventStream stream{&launcher, corvane::orvikclient::AppVersion()};
  DaemonCommands commands{[&]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    if (auto conn = stream.LiveConnection()) return conn;
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
  stream.Start();
  while (!stream.LiveConnection()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  int imported = std::system((std::string(argv[1]) + " usage import --json >/dev/null").c_str());
  if (imported != 0) Die("orvik usage import failed");

  QDate today = QDate::currentDate();
  UsageModel model;
  DaemonState state{std::chrono::system_clock::now()};
  QFuture<void> load;
  corvane::usage::UsageView view(&model, &state, [&] { load = model.Load(&commands); });
  view.resize(900, 640);
  view.show();
  PaintWatch watch;
  view.chart()->viewport()->installEventFilter(&watch);

  std::vector<double> cli, window, alone, own;
  size_t rows = 0;
  int buckets = 0;
  for (int round = 0; round < kRounds; ++round) {
    UsagePeriod period = UsagePeriod::Custom(today.addDays(-364 - round), today.addDays(-round));
    Clock::duration c = CommandLine(argv[1], period.Wire());

    Clock::time_point t0 = Clock::now();
    auto reply = commands.GetUsage(period.Wire(), "");
    Await(reply);
    Clock::time_point t1 = Clock::now();
    if (!reply.result().ok()) Die(reply.result().error().message());
    buckets = reply.result()->buckets_size();

    watch.painted = false;
    Clock::time_point t2 = Clock::now();
    model.SetPeriod(period);  // the view asks for the report
    Await(load);
    Clock::time_point answered = Clock::now();
    if (model.error()) Die(*model.error());
    if (model.report_period() != period) Die("the report is not the period's");
    // The answer is applied; its paint may already have run.
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Clock::time_point t3 = Clock::now();
    rows = static_cast<size_t>(view.table()->rowCount());
    if (view.chart()->categories().size() != buckets) Die("the chart misses buckets");
    if (round > 0) {  // the first round warms both
      cli.push_back(Ms(c));
      alone.push_back(Ms(t1 - t0));
      window.push_back(Ms(t3 - t2));
      own.push_back(Ms(t3 - answered));
    }
  }
  double a = Median(cli);
  double w = Median(window);
  std::printf("usage report of 365 days: %zu rows, %d buckets, %d rounds\n", rows, buckets, kRounds - 1);
  std::printf("orvik usage --json:        %8.2f ms (median)\n", a);
  std::printf("window reload to paint:    %8.2f ms (median)\n", w);
  std::printf("ratio:                     %8.2f (goal <= 1.5)\n", w / a);
  std::printf("GetUsage alone:            %8.2f ms (median)\n", Median(alone));
  std::printf("painting after the answer: %8.2f ms (median)\n", Median(own));
  std::system((std::string(argv[1]) + " daemon kill >/dev/null 2>&1").c_str());
  return 0;
}
