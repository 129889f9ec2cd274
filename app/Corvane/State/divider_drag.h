// DividerDrag: the state of one drag of a split's divider, and the rules
// that place a split's two children by its ratio.
//
// While the divider moves, a ratio is reported at most every 0.15 s and
// only when it changed; the release reports once more when the ratio
// differs from the last report. After the release the split waits up to
// one second for the daemon to echo the last ratio, so that a layout built
// from an older report does not pull the divider back.
//
//   DividerDrag drag{.start = ratio};
//   if (auto r = drag.Move(r_now, clock())) report(*r);
//   if (auto r = drag.End(ratio, clock())) report(*r);
//   if (drag.TakeRatio(layout_ratio, clock())) ratio = layout_ratio;
//
// Plain values and pure functions on the monotonic clock's instants.
#ifndef CORVANE_STATE_DIVIDER_DRAG_H_
#define CORVANE_STATE_DIVIDER_DRAG_H_

#include <chrono>
#include <optional>

namespace corvane::state {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct DividerDrag {
  static constexpr std::chrono::milliseconds kReportInterval{150};
  static constexpr std::chrono::seconds kEchoWait{1};
  // How close a layout's ratio must be to the awaited one to count as its
  // echo: the ratio goes through the daemon as a double and comes back.
  static constexpr double kEchoTolerance = 1e-9;

  struct Awaiting {
    double ratio = 0;
    MonotonicTime until;
  };

  // The ratio when the drag began.
  double start = 0;
  // The last ratio reported in this drag, and when (during the movement).
  std::optional<double> last_sent;
  std::optional<MonotonicTime> last_sent_at;
  // After the release: the ratio whose echo is awaited, until a deadline.
  std::optional<Awaiting> awaiting;

  // During the movement: the ratio to report now, or none.
  std::optional<double> Move(double ratio, MonotonicTime now);
  // At the release: the ratio to report, or none. Starts the echo wait
  // unless the drag changed nothing.
  std::optional<double> End(double ratio, MonotonicTime now);
  // Whether a ratio from a new layout may replace the split's ratio: always
  // unless an echo is awaited; then only the echo itself, or anything once
  // the wait is over. Either ends the wait.
  bool TakeRatio(double ratio, MonotonicTime now);
};

// The two children's lengths along the split's axis.
struct SplitLengths {
  int first = 0;
  int second = 0;
  bool operator==(const SplitLengths&) const = default;
};

// Shares available (the split's length less the divider) by ratio, the
// first share rounded to the nearest whole number, halves away from zero.
// A ratio outside 0 to 1 is taken as its nearest bound and a ratio that is
// not a number as one half, so no child ever gets a negative length.
SplitLengths PlaceByRatio(int available, double ratio);

// The divider's allowed positions, as a first child's length: from 10 % to
// 90 % of available, in whole pixels inside that range.
int MinDividerPosition(int available);
int MaxDividerPosition(int available);

// The ratio of a first child's length, kept within 0.1 to 0.9.
double DraggedRatio(int first, int available);

}  // namespace corvane::state

#endif  // CORVANE_STATE_DIVIDER_DRAG_H_
