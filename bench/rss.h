// The resident memory of this process, for the benchmarks of memory.
#ifndef CORVANE_BENCH_RSS_H_
#define CORVANE_BENCH_RSS_H_

#include <fstream>
#include <string>

namespace corvane::bench {

// VmRSS in KiB, or -1 when /proc does not say.
inline long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_RSS_H_
