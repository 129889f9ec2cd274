// The median of a benchmark's rounds (the upper one of an even count).
#ifndef CORVANE_BENCH_MEDIAN_H_
#define CORVANE_BENCH_MEDIAN_H_

#include <algorithm>
#include <vector>

namespace corvane::bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_MEDIAN_H_
