/*
 * Limits how often a dragged divider's ratio is reported, holds back layout ratios after the
 * release, and converts between ratios and pixel lengths. Move and End share last_sent, so the
 * release does not repeat the last report; End sets awaiting, which TakeRatio checks and clears.
 */
#include "app/Corvane/State/divider_drag.h"

#include <algorithm>
#include <cmath>

namespace corvane::state {

std::optional<double> DividerDrag::Move(double ratio, MonotonicTime now) {
  // Time runs from the last report, not the last call: after one at 0 ms, a call at 149 ms gives
  // none and one at 150 ms may report. A ratio dropped here is not stored, so End still sees it as
  // unsent.
  if (last_sent_at && now - *last_sent_at < kReportInterval) return std::nullopt;
  if (last_sent ? ratio == *last_sent : ratio == start) return std::nullopt;
  last_sent = ratio;
  last_sent_at = now;
  return ratio;
}

std::optional<double> DividerDrag::End(double ratio, MonotonicTime now) {
  // Being back at start is no reason to stop once something was sent: with start 0.5 and 0.6
  // reported, a release at 0.5 must still report 0.5.
  if (!last_sent && ratio == start) return std::nullopt;
  std::optional<double> report;
  if (!last_sent || ratio != *last_sent) {
    last_sent = ratio;
    report = ratio;
  }
  // Set even when report is none, because the echo of a ratio that Move already sent may still be
  // on its way.
  awaiting = Awaiting{ratio, now + kEchoWait};
  return report;
}

bool DividerDrag::TakeRatio(double ratio, MonotonicTime now) {
  if (!awaiting) return true;
  if (std::abs(ratio - awaiting->ratio) <= kEchoTolerance || now >= awaiting->until) {
    awaiting.reset();
    return true;
  }
  return false;
}

SplitLengths PlaceByRatio(int available, double ratio) {
  available = std::max(available, 0);
  if (std::isnan(ratio)) ratio = 0.5;
  ratio = std::clamp(ratio, 0.0, 1.0);
  int first = static_cast<int>(std::lround(available * ratio));
  // The second length is the remainder, not rounded by itself, so both add up to available: 101 at
  // 0.5 gives 51 and 50.
  return {first, available - first};
}

// Rounds up here and down in MaxDividerPosition, so both ends stay inside the range: 105 gives 11
// and 94.
int MinDividerPosition(int available) { return static_cast<int>(std::ceil(std::max(available, 0) * 0.1)); }

int MaxDividerPosition(int available) { return static_cast<int>(std::floor(std::max(available, 0) * 0.9)); }

double DraggedRatio(int first, int available) {
  if (available <= 0) return 0.5;
  return std::clamp(static_cast<double>(first) / available, 0.1, 0.9);
}

}  // namespace corvane::state
