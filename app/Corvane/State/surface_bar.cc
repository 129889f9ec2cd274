/*
 * Chooses the bar from two inputs, testing uploads first so they win over an exit message.
 */
#include "app/Corvane/State/surface_bar.h"

namespace corvane::state {

SurfaceBar SurfaceBarFor(int attaching, const std::optional<std::string>& exit_message) {
  if (attaching > 0) return {"Attaching files\u2026", false, true};
  if (exit_message) return {*exit_message, true, true};
  return {};
}

}  // namespace corvane::state
