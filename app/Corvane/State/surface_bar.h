// The status bar along the bottom of a session surface: "Attaching files…"
// while uploads run, "Session ended" with "Close Tab" and "New Shell"
// after the terminal's program exited, hidden otherwise.
//
//   SurfaceBar bar = SurfaceBarFor(attaching, exit_message);
//   label->setText(QString::fromStdString(bar.message));
//
// While an upload runs the exit's buttons stay hidden; they come back when
// the count drops to zero. Pure.
#ifndef CORVANE_STATE_SURFACE_BAR_H_
#define CORVANE_STATE_SURFACE_BAR_H_

#include <optional>
#include <string>

namespace corvane::state {

inline constexpr const char* kSessionEnded = "Session ended";

struct SurfaceBar {
  std::string message;
  bool buttons = false;
  bool shown = false;

  bool operator==(const SurfaceBar&) const = default;
};

// attaching: uploads in flight; exit_message: the text after an exit.
SurfaceBar SurfaceBarFor(int attaching, const std::optional<std::string>& exit_message);

}  // namespace corvane::state

#endif  // CORVANE_STATE_SURFACE_BAR_H_
