// The new-workspace form's preview round trip per change of the form beside
// `git status --porcelain=v2`, side by side in one run on one repository of
// 5,000 tracked files with a bare origin, against one orvikd. One side
// runs git status in the repository; the other renames the form's
// workspace (a new form version) and waits until the model has applied the
// daemon's answer: the request built from the form, PreviewWorkspace
// through DaemonCommands, and the answer's checks. Alternating rounds;
// prints the medians and their ratio (goal: at most 4).
//
//   cmake --preset bench && cmake --build build/bench --target creation_preview_bench orvik orvikd orvik-session
//   flock /work/bench.lock taskset -c 12-14 build/bench/bench/creation_preview_bench build/bench/bin/orvik
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Corvane/Sheets/creation_model.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "bench/median.h"

namespace errs = corvane::errs;
namespace v1 = corvane::v1;
using corvane::bench::Median;
using corvane::sheets::CreationModel;
using corvane::sheets::PromptAttachments;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 31;

// Set once the daemon may run: a failure stops it and removes the home.
std::string g_orvik;
QString g_home;

void StopDaemon() {
  if (!g_orvik.empty()) std::system(("'" + g_orvik + "' daemon kill >/dev/null 2>&1").c_str());
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "creation_preview_bench: %s\n", what.c_str());
  StopDaemon();
  if (!g_home.isEmpty()) QDir(g_home).removeRecursively();
  std::exit(1);
}

void Sh(const QString& dir, const QString& script) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.setStandardInputFile(QProcess::nullDevice());
  p.start("/bin/sh", {"-c", script});
  if (!p.waitForFinished(600000) || p.exitCode() != 0) Die(script.toStdString() + ": " + p.readAllStandardError().toStdString());
}

template <typename F>
void Await(const F& future) {
  while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Clock::duration GitStatus(const QString& repo) {
  Clock::time_point t0 = Clock::now();
  QProcess p;
  p.setStandardInputFile(QProcess::nullDevice());
  p.start("git", {"-C", repo, "status", "--porcelain=v2"});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) Die("git status failed");
  p.readAllStandardOutput();
  return Clock::now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) Die("usage: creation_preview_bench <orvik>");
  QTemporaryDir home(QDir::tempPath() + "/creation-preview-bench-XXXXXX");
  g_home = home.path();
  const QString orvik = QFileInfo(argv[1]).absoluteFilePath();
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("GIT_CONFIG_NOSYSTEM", "1");
  qputenv("GIT_CONFIG_GLOBAL", "/dev/null");
  qputenv("SHELL", "/bin/sh");
  QDir(home.path()).mkpath("config/corvane");
  QFile config(home.path() + "/config/corvane/config.toml");
  if (!config.open(QIODevice::WriteOnly)) Die("cannot write config.toml");
  config.write("[pricing]\nauto_update = false\n");
  config.close();
  Sh(home.path(),
     "git init -q -b main seed && cd seed && for d in $(seq 0 99); do mkdir d$d; for f in $(seq 0 49); do "
     "echo $d $f > d$d/f$f.txt; done; done && git add -A && git -c user.name=b -c user.email=b@e commit -qm "
     "files && cd .. && git clone -q --bare seed origin.git && git clone -q origin.git repo");
  const QString repo = home.path() + "/repo";

  corvane::orvikclient::DaemonLauncher launcher{orvik.toStdString(), std::chrono::seconds(60), std::chrono::seconds(60),
                                                std::chrono::seconds(60)};
  corvane::orvikclient::EventStream stream{&launcher, corvane::orvikclient::AppVersion()};
  DaemonState state{std::chrono::system_clock::now()};
  QObject::connect(&stream, &corvane::orvikclient::EventStream::Updated, &state, &DaemonState::Apply);
  DaemonCommands commands{[&]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    if (auto conn = stream.LiveConnection()) return conn;
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
  g_orvik = orvik.toStdString();
  stream.Start();
  while (!state.connected()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Sh(home.path(), QString("'%1' project add '%2' >/dev/null").arg(orvik, repo));
  while (state.projects().empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const v1::Project project = state.projects().begin()->second;
  std::vector<v1::Workspace> workspaces;
  for (const auto& [id, w] : state.workspaces()) workspaces.push_back(w);

  CreationModel model(project, workspaces, std::make_shared<PromptAttachments>(&commands));
  std::vector<double> git, preview;
  for (int round = 0; round < kRounds; ++round) {
    Clock::duration g = GitStatus(repo);

    Clock::time_point t0 = Clock::now();
    model.SetName("fix login " + std::to_string(round));
    QFuture<void> asked = model.RefreshPreview(&commands);
    Await(asked);
    Clock::duration p = Clock::now() - t0;
    if (model.preview_error()) Die(*model.preview_error());
    if (!model.preview() || model.preview_version() != model.form_version()) Die("the answer is not the form's");
    if (model.preview()->problems_size() != 0) Die("the preview has problems: " + model.preview()->problems(0).message());
    if (round > 0) {  // the first round warms both
      git.push_back(Ms(g));
      preview.push_back(Ms(p));
    }
  }
  double a = Median(git);
  double b = Median(preview);
  std::printf("repository of 5,000 files, %d rounds\n", kRounds - 1);
  std::printf("git status --porcelain=v2:   %8.2f ms (median)\n", a);
  std::printf("form change to preview:      %8.2f ms (median)\n", b);
  std::printf("ratio:                       %8.2f (goal <= 4)\n", b / a);
  stream.Stop();
  StopDaemon();
  return 0;
}
