// ConnectionPhase: how the link to orvikd looks to the user at a moment.
//
//   live            the event stream is connected
//   reconnecting    disconnected for less than 10 s, or since an unknown time
//   notResponding   disconnected for 10 s or more
//
//   PhaseAt(state.connected(), state.disconnected_since(), ticker->Now())
//
// Pure.
#ifndef CORVANE_CONNECTION_CONNECTION_PHASE_H_
#define CORVANE_CONNECTION_CONNECTION_PHASE_H_

#include <chrono>
#include <optional>

namespace corvane::connection {

enum class ConnectionPhase { kLive, kReconnecting, kNotResponding };

// How long a drop lasts before the daemon counts as not responding.
inline constexpr std::chrono::seconds kNotRespondingAfter{10};

ConnectionPhase PhaseAt(bool connected, const std::optional<std::chrono::system_clock::time_point>& since,
                        std::chrono::system_clock::time_point at);

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_CONNECTION_PHASE_H_
