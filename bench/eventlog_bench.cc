// Opening a 100 MB event log: the time, and how far the process's peak
// memory rises while it does. The log is read a block at a time, so the
// rise stays far below the file's size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/internal/eventlog/log.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::eventlog {
namespace {

constexpr size_t kLogBytes = 100 << 20;

long PeakRSSKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_OpenLargeLog(benchmark::State& state) {
  testsupport::TempDir dir;
  const std::string path = dir / "events.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string payload(200, 'x');
    for (uint64_t seq = 1, written = 0; written < kLogBytes; ++seq) {
      std::string line = R"({"seq":)" + std::to_string(seq) +
                         R"(,"time":"2026-01-02T03:04:05.123456789Z","type":"session_changed","payload":")" +
                         payload + "\"}\n";
      out << line;
      written += line.size();
    }
  }

  const long before = PeakRSSKiB();
  for (auto _ : state) {
    auto log = Log::Open(path, log::Logger());
    if (!log.ok()) return state.SkipWithError(log.error().message().c_str());
    benchmark::DoNotOptimize(log);
  }
  state.counters["peak_rss_rise_MiB"] = static_cast<double>(PeakRSSKiB() - before) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogBytes));
}
BENCHMARK(BM_OpenLargeLog)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane::eventlog
