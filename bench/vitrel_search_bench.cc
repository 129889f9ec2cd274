// Find-in-terminal over 100,000 lines of scrollback, beside `grep -F -c`
// on the same text in a file, in one run. Prints, best of several runs:
//
//   grep -F -c        the plain count (the anchor), and with -i
//   read every cell   one pass over the history's cells doing nothing but
//                     reading them: what any search of them costs at least
//   first search      opening a search: the history's text folded and kept
//   new needle        a needle typed into the open search: one pass over it
//   update            an open search after 64 KiB of new output, beside the
//                     terminal's own feed of that output
//
//   taskset -c 12-14 build/bench/bench/vitrel_search_bench
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "app/Vitrel/Core/search.h"
#include "core/internal/ctx/context.h"
#include "core/internal/proc/child.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {
namespace {

// 100,000 lines in history under a screen of 50.
constexpr int kLines = 100'050;

// Log lines of 60 to 100 columns; one in 97 holds the needle once, in
// one of three cases.
std::string LogText(int lines, int seed_base) {
  static const char* kWords[] = {"request", "served", "cache", "miss", "session", "build", "object", "linking",
                                 "target", "compiled", "watching", "worker", "queue", "flushed"};
  static const char* kNeedles[] = {"needle", "Needle", "NEEDLE"};
  std::string out;
  uint32_t seed = 12345u + static_cast<uint32_t>(seed_base);
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7fff;
  };
  char stamp[64];
  for (int i = 0; i < lines; ++i) {
    snprintf(stamp, sizeof stamp, "2026-12-19T08:%02d:%02d.%06d INFO ", (i / 60) % 60, i % 60, static_cast<int>(next()));
    out += stamp;
    int words = 5 + static_cast<int>(next() % 8);
    for (int w = 0; w < words; ++w) {
      if (w == 2 && (i + seed_base) % 97 == 0) {
        out += kNeedles[i % 3];
      } else {
        out += kWords[next() % 14];
      }
      out += ' ';
    }
    out += "id=" + std::to_string(next());
    out += '\n';
  }
  return out;
}

std::string ForTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 50);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

double Seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(int runs, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(f));
  return best;
}

int Main() {
  std::string text = LogText(kLines, 0);
  char path[] = "/tmp/vitrel_search_bench.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(path) << text;

  vt::Options opts;
  opts.cols = 200;
  opts.rows = 50;
  opts.scrollback_bytes = int64_t{1} << 30;
  // As the application's terminals: history's text kept beside its cells.
  opts.keep_history_text = true;
  auto term = vt::Terminal::New(std::move(opts));
  term->Write(ForTerminal(text));
  printf("lines in history: %zu, text %.1f MB\n", term->History().size(), static_cast<double>(text.size()) / 1e6);

  std::string grep_count, grep_i_count;
  auto grep = [&](bool fold, std::string* count) {
    proc::Command cmd;
    cmd.args = {"grep", "-F", "-c"};
    if (fold) cmd.args.push_back("-i");
    cmd.args.push_back("needle");
    cmd.args.push_back(path);
    *count = proc::Run(ctx::Background(), cmd).out;
    while (!count->empty() && count->back() == '\n') count->pop_back();
  };
  double grep_s = Best(7, [&] { grep(false, &grep_count); });
  double grep_i_s = Best(7, [&] { grep(true, &grep_i_count); });

  uint64_t sum = 0;
  double read_s = Best(3, [&] {
    const vt::Scrollback& history = term->History();
    for (size_t i = 0; i < history.size(); ++i) {
      for (const vt::Cell& cell : history.at(i).cells) sum += cell.ch;
    }
  });

  size_t total = 0;
  double first_s = Best(3, [&] {
    Search search(nullptr);
    search.Start(*term, "needle");
    total = search.Total();
  });

  Search open(nullptr);
  open.Start(*term, "");
  double needle_s = Best(7, [&] { open.SetNeedle(*term, "needle"); });
  size_t warm_total = open.Total();

  std::string more = ForTerminal(LogText(2000, 7)).substr(0, 64 << 10);
  double feed_s = 1e9, update_s = 1e9;
  for (int i = 0; i < 7; ++i) {
    feed_s = std::min(feed_s, Seconds([&] { term->Write(more); }));
    update_s = std::min(update_s, Seconds([&] { open.Update(*term); }));
  }

  printf("matches: ours %zu (new needle %zu), grep -F -c %s, grep -F -i -c %s\n", total, warm_total,
         grep_count.c_str(), grep_i_count.c_str());
  printf("%-34s %9.2f ms\n", "grep -F -c (anchor)", grep_s * 1e3);
  printf("%-34s %9.2f ms\n", "grep -F -i -c", grep_i_s * 1e3);
  printf("%-34s %9.2f ms  %.2fx the anchor (sum %llu)\n", "read every cell of history", read_s * 1e3,
         read_s / grep_s, static_cast<unsigned long long>(sum));
  printf("%-34s %9.2f ms  %.2fx the anchor\n", "first search (opens, folds)", first_s * 1e3, first_s / grep_s);
  printf("%-34s %9.2f ms  %.2fx the anchor\n", "new needle in the open search", needle_s * 1e3, needle_s / grep_s);
  printf("%-34s %9.3f ms  beside the feed's %.3f ms\n", "update after 64 KiB of output", update_s * 1e3,
         feed_s * 1e3);
  unlink(path);
  return 0;
}

}  // namespace
}  // namespace corvane::vitrel

int main() { return corvane::vitrel::Main(); }
