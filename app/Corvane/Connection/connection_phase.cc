/*
 * Picks the phase from how long the link has been down: exactly 10 s already counts as not
 * responding, a time still ahead as reconnecting.
 */
#include "app/Corvane/Connection/connection_phase.h"

namespace corvane::connection {

ConnectionPhase PhaseAt(bool connected, const std::optional<std::chrono::system_clock::time_point>& since,
                        std::chrono::system_clock::time_point at) {
  if (connected) return ConnectionPhase::kLive;
  if (!since) return ConnectionPhase::kReconnecting;
  return at - *since >= kNotRespondingAfter ? ConnectionPhase::kNotResponding : ConnectionPhase::kReconnecting;
}

}  // namespace corvane::connection
