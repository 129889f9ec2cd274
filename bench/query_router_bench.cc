// The query router's throughput on coloured log output, in chunks of one
// pty read, with no queries in it (the common case: both outputs are the
// chunk itself) and with a colour query every 64 KiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/internal/loop/chunk.h"
#include "core/internal/session/stream/filter.h"

namespace corvane::session::stream {
namespace {

constexpr size_t kBytes = 16 << 20;
constexpr size_t kChunk = 32 << 10;  // the host's read size

std::vector<loop::Chunk> ColouredChunks(bool queries) {
  static const char* kLevels[] = {"\x1b[32mINFO\x1b[0m", "\x1b[33mWARN\x1b[0m", "\x1b[1;31mERROR\x1b[0m"};
  std::string out;
  uint32_t seed = 7;
  for (int line = 0; out.size() < kBytes; ++line) {
    seed = seed * 1103515245 + 12345;
    out += "\x1b[2m12:00:0" + std::to_string(line % 10) + "\x1b[0m " + kLevels[(seed >> 16) % 3] +
           " \x1b[36mcomponent\x1b[0m request served in cache \x1b[35mkey\x1b[0m=value\r\n";
    if (queries && line % 1000 == 0) out += "\x1b]11;?\x07";
  }
  std::vector<loop::Chunk> chunks;
  for (size_t at = 0; at < out.size(); at += kChunk) chunks.emplace_back(out.substr(at, kChunk));
  return chunks;
}

void Route(benchmark::State& state, bool queries) {
  std::vector<loop::Chunk> chunks = ColouredChunks(queries);
  size_t bytes = 0;
  for (const loop::Chunk& c : chunks) bytes += c.size();
  QueryRouter router;
  for (auto _ : state) {
    for (const loop::Chunk& c : chunks) benchmark::DoNotOptimize(router.Route(c));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_RouteColouredLog(benchmark::State& state) { Route(state, false); }
void BM_RouteColouredLogWithQueries(benchmark::State& state) { Route(state, true); }
BENCHMARK(BM_RouteColouredLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteColouredLogWithQueries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::session::stream
