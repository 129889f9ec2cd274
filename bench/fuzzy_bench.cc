// The palette's fuzzy ranking of 10,000 candidates (titles of 10 to 60
// characters, as workspace and command names are) for queries of one to six
// characters, beside its anchor, a plain case-insensitive substring filter
// over the same candidates. Prints the median and the slowest pass of each.
//
//   taskset -c 12-14 build/test/bench/fuzzy_bench
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "app/Corvane/Palette/fuzzy.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCandidates = 10000;
constexpr int kRounds = 30;

std::vector<QString> Candidates() {
  static const char* const kWords[] = {"split", "Right", "workspace", "fix", "tests", "main",
                                       "feature", "login", "Page", "refactor", "db", "api",
                                       "session", "zoom", "toggle", "docs", "build", "release"};
  // The fixed seed gives the same candidates on every run. Each has two to seven words, so lengths
  // can run from 5 ("db db") to 69 (seven times "workspace" and six separators).
  std::mt19937 rng(7);
  std::vector<QString> out;
  out.reserve(kCandidates);
  for (int i = 0; i < kCandidates; ++i) {
    QString s;
    int words = 2 + static_cast<int>(rng() % 6);
    for (int w = 0; w < words; ++w) {
      if (w) s += (rng() % 3 == 0) ? u'-' : u' ';
      s += QString::fromLatin1(kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))]);
    }
    out.push_back(s);
  }
  return out;
}

struct Figures {
  double median_ms;
  double max_ms;
};

template <typename Pass>
Figures Measure(Pass pass) {
  std::vector<double> ms;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    pass();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 30 sorted rounds the median is ms[15], the upper of the two middle ones. kRounds must be
  // at least 1.
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main() {
  const std::vector<QString> candidates = Candidates();
  // The last three occur in no candidate as an unbroken piece, so the substring filter keeps
  // nothing for them, though it still goes through all the candidates.
  const QString queries[] = {"s", "sp", "spl", "splr", "fxtst", "reldoc"};
  // Adds up the matches of all passes, so that their work has a result that is used; main returns
  // 1 if nothing ever matched.
  size_t sink = 0;
  std::printf("%-8s %14s %14s %14s %14s\n", "query", "fuzzy med ms", "fuzzy max ms", "substr med ms",
              "substr max ms");
  for (const QString& q : queries) {
    Figures fuzzy = Measure([&] {
      std::vector<std::pair<int, int>> kept;
      for (int i = 0; i < kCandidates; ++i) {
        // Negating the score makes the ascending sort put the highest first, and equal scores fall
        // back to the index. Scores 5, 9 and 9 for candidates 1, 3 and 7 sort as (-9, 3), (-9, 7),
        // (-5, 1).
        if (std::optional<int> s = corvane::palette::Score(q, candidates[i])) kept.emplace_back(-*s, i);
      }
      std::stable_sort(kept.begin(), kept.end());
      sink += kept.size();
    });
    Figures plain = Measure([&] {
      std::vector<int> kept;
      for (int i = 0; i < kCandidates; ++i) {
        if (candidates[i].contains(q, Qt::CaseInsensitive)) kept.push_back(i);
      }
      sink += kept.size();
    });
    std::printf("%-8s %14.2f %14.2f %14.2f %14.2f\n", qPrintable(q), fuzzy.median_ms, fuzzy.max_ms,
                plain.median_ms, plain.max_ms);
  }
  return sink == 0 ? 1 : 0;
}
