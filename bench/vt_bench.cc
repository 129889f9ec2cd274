// The virtual terminal's feed throughput on coloured log output and the
// time to render a replay with a full scrollback, both on a 200x50 screen.
//
//   vt_bench                       run the benchmarks
//   vt_bench --write-log FILE      write the benchmark's 64 MiB of output
//                                  to FILE (for vt_tmux_bench.sh)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include <vterm.h>

#include "core/internal/vt/terminal.h"

namespace corvane::vt {
namespace {

constexpr size_t kLogBytes = 64 << 20;
constexpr size_t kChunk = 64 << 10;  // one read of a pty

// Lines as a coloured logger or build writes them: a dim time stamp, a
// coloured level, a cyan component, words and coloured key=value pairs.
std::string ColouredLog(size_t bytes) {
  static const char* kLevels[] = {"\x1b[32mINFO\x1b[0m", "\x1b[33mWARN\x1b[0m", "\x1b[1;31mERROR\x1b[0m",
                                  "\x1b[34mDEBUG\x1b[0m"};
  static const char* kWords[] = {"request", "served", "in", "cache", "miss", "for", "session", "build", "object",
                                 "linking", "target", "compiled", "the", "of", "with", "watching"};
  std::string out;
  out.reserve(bytes + 512);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7fff;
  };
  for (int line = 0; out.size() < bytes; ++line) {
    char stamp[64];
    snprintf(stamp, sizeof stamp, "\x1b[2m2026-12-17T02:%02d:%02d.%03dZ\x1b[0m ", line / 60000 % 60,
             line / 1000 % 60, line % 1000);
    out += stamp;
    out += kLevels[next() % 4];
    out += " \x1b[36mcore.component";
    out += std::to_string(next() % 20);
    out += "\x1b[0m ";
    int words = 4 + next() % 14;
    for (int w = 0; w < words; ++w) {
      out += kWords[next() % 16];
      out += ' ';
    }
    out += "id=\x1b[35m" + std::to_string(next()) + "\x1b[0m took=\x1b[33m" + std::to_string(next() % 900) +
           "ms\x1b[0m\r\n";
  }
  out.resize(bytes);
  return out;
}

const std::string& Log() {
  static const std::string log = ColouredLog(kLogBytes);
  return log;
}

Terminal Make(uint16_t cols, uint16_t rows, int64_t scrollback, bool direct_text = true) {
  Options opts;
  opts.direct_text = direct_text;
  opts.cols = cols;
  opts.rows = rows;
  opts.scrollback_bytes = scrollback;
  return std::move(*Terminal::New(opts));
}

void BM_Feed(benchmark::State& state) {
  const std::string& log = Log();
  auto cols = static_cast<uint16_t>(state.range(0));
  auto rows = static_cast<uint16_t>(state.range(1));
  for (auto _ : state) {
    Terminal t = Make(cols, rows, 10'000'000);
    for (size_t i = 0; i < log.size(); i += kChunk) t.Write(std::string_view(log).substr(i, kChunk));
    benchmark::DoNotOptimize(t.CursorRow());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_Feed)->Args({200, 50})->Args({80, 24})->Unit(benchmark::kMillisecond)->UseRealTime();

// Plain ASCII text in lines of 100 characters: the feed's ceiling.
void BM_FeedAscii(benchmark::State& state) {
  static const std::string text = [] {
    std::string line;
    for (int i = 0; i < 100; ++i) line.push_back(static_cast<char>('a' + i % 26));
    line += "\r\n";
    std::string out;
    out.reserve(kLogBytes + line.size());
    while (out.size() < kLogBytes) out += line;
    out.resize(kLogBytes);
    return out;
  }();
  for (auto _ : state) {
    Terminal t = Make(200, 50, 10'000'000);
    for (size_t i = 0; i < text.size(); i += kChunk) t.Write(std::string_view(text).substr(i, kChunk));
    benchmark::DoNotOptimize(t.CursorRow());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FeedAscii)->Unit(benchmark::kMillisecond)->UseRealTime();

// Text that is not all ASCII, as tools and agents draw it: box drawing,
// accented words and two-column characters, in lines of 75 columns.
// Argument 0: every character through libvterm, for scale.
void BM_FeedUtf8(benchmark::State& state) {
  static const std::string text = [] {
    std::string line = "\u2502 caf\u00e9 r\u00e9sum\u00e9 na\u00efve \u2500\u2500\u2500\u2500 ";
    line += "\u4e2d\u6587\u5b57\u7b26 \u2714 done \u2192 next ";
    while (line.size() < 150) line += "\u2500";
    line += "\r\n";
    std::string out;
    out.reserve(kLogBytes + line.size());
    while (out.size() < kLogBytes) out += line;
    out.resize(kLogBytes - kLogBytes % line.size());
    return out;
  }();
  for (auto _ : state) {
    Terminal t = Make(200, 50, 10'000'000, state.range(0) != 0);
    for (size_t i = 0; i < text.size(); i += kChunk) t.Write(std::string_view(text).substr(i, kChunk));
    benchmark::DoNotOptimize(t.CursorRow());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FeedUtf8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: libvterm's state layer alone, with callbacks that do nothing,
// on the same output and machine.
void BM_LibvtermStateOnly(benchmark::State& state) {
  const std::string& log = Log();
  static const VTermStateCallbacks kNothing = {
      .putglyph = [](VTermGlyphInfo*, VTermPos, void*) { return 1; },
      .movecursor = [](VTermPos, VTermPos, int, void*) { return 1; },
      .scrollrect = [](VTermRect, int, int, void*) { return 1; },
      .moverect = [](VTermRect, VTermRect, void*) { return 1; },
      .erase = [](VTermRect, int, void*) { return 1; },
      .initpen = nullptr,
      .setpenattr = [](VTermAttr, VTermValue*, void*) { return 1; },
      .settermprop = [](VTermProp, VTermValue*, void*) { return 1; },
      .bell = nullptr,
      .resize = nullptr,
      .setlineinfo = nullptr,
  };
  for (auto _ : state) {
    VTerm* vt = vterm_new(50, 200);
    vterm_set_utf8(vt, 1);
    VTermState* vs = vterm_obtain_state(vt);
    vterm_state_set_callbacks(vs, &kNothing, nullptr);
    vterm_state_reset(vs, 1);
    for (size_t i = 0; i < log.size(); i += kChunk) {
      vterm_input_write(vt, log.data() + i, std::min(kChunk, log.size() - i));
    }
    vterm_free(vt);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_LibvtermStateOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Snapshot(benchmark::State& state) {
  Terminal t = Make(200, 50, 10'000'000);
  const std::string& log = Log();
  // Enough output to fill the scrollback.
  for (size_t i = 0; i < 32 << 20; i += kChunk) t.Write(std::string_view(log).substr(i, kChunk));
  size_t size = 0;
  for (auto _ : state) {
    // In pieces, as the session host sends a replay.
    size = 0;
    (void)t.Snapshot(32 << 10, 512 << 10, [&size](std::string piece) {
      size += piece.size();
      benchmark::DoNotOptimize(piece.data());
    });
  }
  state.counters["scrollback_rows"] = static_cast<double>(t.History().size());
  state.counters["scrollback_bytes"] = static_cast<double>(t.History().bytes());
  state.counters["replay_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::vt

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-log") == 0) {
    std::ofstream(argv[2], std::ios::binary) << corvane::vt::Log();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
