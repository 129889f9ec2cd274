// Cold import of a generated corpus of Claude Code transcripts through the
// usage ingester, as the daemon runs it: files of lines from 1 KB to
// several MB (some over 8 MiB, skipped), registered through the agent
// sessions of one workspace. Prints the bytes per second of the cold
// import, what a second import read and inserted, and the peak RSS.
//
//   build/bench/bench/usage_import_bench [megabytes, default 1024] [readers, default DefaultReaders()]
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/internal/store/store.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/usage/ingest.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr int kFiles = 64;

// About size bytes of one conversation: user text, tool results from 1 KB
// to a few MB, assistant responses with usage; now and then one line over
// 8 MiB. Keys come in Claude Code's order: the version and type before the
// message.
void WriteTranscript(const std::string& path, size_t size, int seed) {
  std::ofstream out(path, std::ios::binary);
  std::string text(800, 'x');
  size_t written = 0;
  for (int i = 0; written < size; ++i) {
    size_t tool_size = (i % 97 == 0) ? (3u << 20) : (i % 13 == 0 ? 200000 : 1000 + static_cast<size_t>(i % 7) * 900);
    if (i % 1009 == 1008) tool_size = 9u << 20;  // over the line limit
    std::string line = fmt::format(
        R"({{"cwd":"/src/bench","version":"2.1.0","type":"user","message":{{"role":"user","content":[{{"type":"tool_result","content":"{}"}}]}},"timestamp":"2026-03-01T10:00:01.000Z"}})"
        "\n",
        std::string(tool_size, 'y'));
    line += fmt::format(
        R"({{"type":"assistant","requestId":"req_{0}_{1}","message":{{"id":"msg_{0}_{1}","model":"claude-sonnet-4-5","role":"assistant","content":[{{"type":"text","text":"{2}"}}],"usage":{{"input_tokens":12,"output_tokens":340,"cache_read_input_tokens":52000,"cache_creation_input_tokens":1200}}}},"timestamp":"2026-03-01T10:00:02.000Z","version":"2.1.0"}})"
        "\n",
        seed, i, text);
    out << line;
    written += line.size();
  }
}

int64_t PeakRSSKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 1024;
  const int readers = argc > 2 ? std::stoi(argv[2]) : 0;
  testsupport::TempDir tmp;
  const std::string& dir = tmp.path();
  const ctx::Context bg = ctx::Background();
  auto st = store::Store::Open(bg, dir + "/corvane.db");
  if (!st.ok()) return 1;
  store::Project p;
  p.ID = "p1";
  p.Name = "bench";
  p.Path = "/src/bench";
  p.BaseBranch = "main";
  p.WorkspaceDefault = "worktree";
  p.ConfigSource = "local";
  store::Workspace w;
  w.ID = "w1";
  w.ProjectID = "p1";
  w.Kind = "worktree";
  w.Name = "w";
  w.Path = "/src/bench-w";
  w.Branch = "b";
  w.Status = "ready";
  if (!st->Projects().CreateProject(bg, p).ok() || !st->Workspaces().CreateWorkspace(bg, w).ok()) return 1;

  const std::string root = dir + "/claude/projects";
  fs::create_directories(root + "/-src-bench");
  uint64_t bytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i);
    std::string path = root + "/-src-bench/" + id + ".jsonl";
    WriteTranscript(path, (megabytes << 20) / kFiles, i);
    bytes += fs::file_size(path);
    if (!st->AgentSessions().RecordAgentSession(bg, "w1", "claude", id, clock::Now()).ok()) return 1;
  }

  usage::IngestConfig cfg;
  cfg.Store = &*st;
  cfg.Roots = [&] { return usage::Roots{root, dir + "/codex"}; };
  cfg.Log = log::Logger();
  cfg.Readers = readers;
  usage::Ingester ing(std::move(cfg));
  auto [run_ctx, cancel] = ctx::WithCancel(bg);
  // The record of an import keeps the task's start from importing by itself.
  if (!st->Plans().RecordUsageImport(bg, clock::Now(), 0, 0).ok()) return 1;
  auto tasks = loop::TaskLoop::Start(2);
  if (!tasks.ok()) return 1;
  ing.Start(run_ctx, **tasks);

  // The process's CPU time is the import's: this thread only waits for it.
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const double cpu0 = cpu();
  auto start = std::chrono::steady_clock::now();
  auto cold = ing.Import(bg);
  double cold_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cold_cpu = cpu() - cpu0;
  start = std::chrono::steady_clock::now();
  auto warm = ing.Import(bg);
  double warm_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cancel();
  (*tasks)->Stop();
  if (!cold.ok() || !warm.ok()) {
    fmt::print(stderr, "import failed: {}\n", cold.ok() ? warm.error() : cold.error());
    return 1;
  }
  fmt::print("corpus            {} files, {} bytes\n", kFiles, bytes);
  fmt::print("cold import       {:.2f} s, {:.1f} MB/s, {} responses; CPU {:.2f} s, {:.1f} MB per CPU second\n",
             cold_s, bytes / cold_s / 1e6, cold->Responses, cold_cpu, bytes / cold_cpu / 1e6);
  fmt::print("second import     {:.3f} s, {} files found, {} responses inserted\n", warm_s, warm->Files,
             warm->Responses);
  fmt::print("peak RSS          {} MiB\n", PeakRSSKiB() / 1024);
  return 0;
}
