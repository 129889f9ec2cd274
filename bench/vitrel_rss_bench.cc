// Resident memory of one terminal with 10,000 lines of coloured log output
// in its scrollback, at 200x50: the host's virtual terminal alone, beside
// the same terminal as the application has it (history's text kept) with
// its display state on it (a painted frame, a selection of everything
// copied once) and with a search open (its folded text of history). Each is built in a child process of its
// own, and the figure is its growth in VmRSS.
//
//   taskset -c 12-14 build/bench/bench/vitrel_rss_bench
#include <malloc.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "app/Vitrel/Core/display.h"
#include "app/Vitrel/Core/search.h"
#include "app/Vitrel/Core/selection.h"
#include "bench/rss.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {
namespace {

constexpr int kLines = 10'000;

using bench::RssKiB;

std::string ColouredLines(int lines) {
  static const char* kLevels[] = {"\x1b[32mINFO\x1b[0m", "\x1b[33mWARN\x1b[0m", "\x1b[1;31mERROR\x1b[0m"};
  static const char* kWords[] = {"request", "served", "in", "cache", "miss", "for", "session", "build",
                                 "object", "linking", "target", "compiled"};
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7fff;
  };
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += "\x1b[2m2026-12-19T08:00:00Z\x1b[0m ";
    out += kLevels[next() % 3];
    out += " \x1b[36mcore.component\x1b[0m ";
    int words = 4 + static_cast<int>(next() % 14);
    for (int w = 0; w < words; ++w) {
      out += kWords[next() % 12];
      out += ' ';
    }
    out += "id=\x1b[35m" + std::to_string(next()) + "\x1b[0m\r\n";
  }
  return out;
}

enum Kind { kVtAlone, kWithDisplay, kWithSearch };

// In a child: the growth of its resident memory, in KiB.
long Measure(Kind kind) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string output = ColouredLines(kLines + 50);
    malloc_trim(0);
    long before = RssKiB();
    vt::Options opts;
    opts.cols = 200;
    opts.rows = 50;
    opts.scrollback_bytes = 64 << 20;  // more than 10,000 such lines need
    // The application's terminals keep history's text for searching.
    opts.keep_history_text = kind != kVtAlone;
    auto term = vt::Terminal::New(std::move(opts));
    for (size_t i = 0; i < output.size(); i += 64 << 10) term->Write(std::string_view(output).substr(i, 64 << 10));
    std::string().swap(output);
    long size = static_cast<long>(term->History().size());
    {
      Display display(*term);
      Search search(nullptr);
      if (kind != kVtAlone) {
        display.TakeDamage();
        display.selection().SelectAll(Lines(*term));
        std::string copied = display.selection().Text(Lines(*term));
        if (copied.empty()) size = -1;
      }
      if (kind == kWithSearch) {
        search.Start(*term, "cache");
        display.SetSearch(&search);
        display.TakeDamage();
      }
      malloc_trim(0);
      long grown = RssKiB() - before;
      long out[2] = {grown, size};
      if (write(fds[1], out, sizeof out) != sizeof out) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  long got[2] = {-1, -1};
  if (read(fds[0], got, sizeof got) != sizeof got) got[0] = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  printf("  (history rows: %ld)\n", got[1]);
  return got[0];
}

int Main() {
  long alone = Measure(kVtAlone);
  long display = Measure(kWithDisplay);
  long search = Measure(kWithSearch);
  printf("%-52s %8.1f MiB\n", "host's virtual terminal alone (anchor)", static_cast<double>(alone) / 1024);
  printf("%-52s %8.1f MiB  (+%.1f MiB)\n", "with display state, selection copied",
         static_cast<double>(display) / 1024, static_cast<double>(display - alone) / 1024);
  printf("%-52s %8.1f MiB  (+%.1f MiB)\n", "with display state and a search open",
         static_cast<double>(search) / 1024, static_cast<double>(search - alone) / 1024);
  return 0;
}

}  // namespace
}  // namespace corvane::vitrel

int main() { return corvane::vitrel::Main(); }
