// Reading throughput of a large synthetic Claude Code transcript: lines of
// user text, tool results and assistant messages with usage, as the agent
// writes them. Reported as bytes per second of transcript read.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/transcript/claude.h"

namespace {

using namespace corvane;

// Appends whole rounds of three lines until target is reached, so the result ends on a complete
// line and may exceed target by less than one round. A target of 0 gives an empty string.
std::string MakeTranscript(size_t target) {
  std::string out;
  std::string text(800, 'x');
  std::string tool(6000, 'y');
  for (int i = 0; out.size() < target; ++i) {
    // Doubled braces come out of fmt as single ones. The round number links the lines: in round 5
    // the tool result names u5 as its parent and the assistant message names t5.
    out += fmt::format(
        R"({{"parentUuid":"p{0}","type":"user","message":{{"role":"user","content":"{1}"}},"uuid":"u{0}","timestamp":"2026-03-01T10:00:00.000Z","version":"2.1.0","cwd":"/home/u/project","sessionId":"s"}})"
        "\n",
        i, text);
    out += fmt::format(
        R"({{"parentUuid":"u{0}","type":"user","message":{{"role":"user","content":[{{"type":"tool_result","content":"{1}"}}]}},"uuid":"t{0}","timestamp":"2026-03-01T10:00:01.000Z","version":"2.1.0"}})"
        "\n",
        i, tool);
    // The request and message IDs carry the round number, so no two responses in the file share
    // them.
    out += fmt::format(
        R"({{"parentUuid":"t{0}","type":"assistant","requestId":"req_{0}","message":{{"id":"msg_{0}","model":"claude-sonnet-4-5","role":"assistant","content":[{{"type":"text","text":"{1}"}}],"usage":{{"input_tokens":12,"output_tokens":340,"cache_read_input_tokens":52000,"cache_creation_input_tokens":1200,"cache_creation":{{"ephemeral_5m_input_tokens":1200,"ephemeral_1h_input_tokens":0}},"service_tier":"standard"}}}},"uuid":"a{0}","timestamp":"2026-03-01T10:00:02.000Z","version":"2.1.0"}})"
        "\n",
        i, text);
  }
  return out;
}

void BM_ReadClaudeTranscript(benchmark::State& state) {
  testsupport::TempDir tmp;
  const std::string& dir = tmp.path();
  // The argument is in MiB: 256 << 20 asks for 268,435,456 bytes.
  std::string data = MakeTranscript(static_cast<size_t>(state.range(0)) << 20);
  std::string path = dir + "/s.jsonl";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loop opens it.
  std::ofstream(path, std::ios::binary) << data;
  int64_t responses = 0;
  for (auto _ : state) {
    auto file = transcript::Open(path, dir);
    // A new decoder and a default cursor in each iteration keep state from the previous read out
    // of the next one.
    transcript::ClaudeDecoder decoder;
    auto res = transcript::Read(*file, transcript::Cursor{}, decoder, int64_t{1} << 40);
    if (!res.ok()) state.SkipWithError(res.error().message().c_str());
    responses = static_cast<int64_t>(res->Responses.size());
    benchmark::DoNotOptimize(res);
  }
  // Uses the generated size, not the requested one, since the last round may overshoot.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  state.counters["responses"] = static_cast<double>(responses);
}
BENCHMARK(BM_ReadClaudeTranscript)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
