// Event: one agent hook event, from the agent's payload to the session
// status it implies.
//
// Claude Code and Codex run `orvik hook <agent> <event>` with a JSON payload
// on standard input. ParsePayload turns that into an Event; the daemon
// brings every event within bounds with Bound before it uses it, and asks
// Status for the session status the event implies.
//
//   auto parsed = hooks::ParsePayload("claude", "PreToolUse", STDIN_FILENO);
//   hooks::Event ev = hooks::Bound(parsed.event);   // parsed.error ignored
//   if (auto change = hooks::Status(ev.Agent, ev.Event, ev.Detail)) ...
//
// The tables are constants; everything here is safe from any thread.
#ifndef CORVANE_HOOKS_EVENT_H_
#define CORVANE_HOOKS_EVENT_H_

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"

namespace corvane::hooks {

struct Event {
  std::string Session;              // "session", always written
  std::string Agent;                // "agent", always written
  std::string Event;                // "event", always written
  std::string Detail;               // "detail", left out when empty
  std::string AgentSessionID;       // "agent_session_id", left out when empty
  pid_t AgentPID = 0;               // "agent_pid", left out when 0
  std::string TranscriptPath;       // "transcript_path", left out when empty
  std::string AgentTranscriptPath;  // "agent_transcript_path", left out when empty
  std::string Message;              // never written
  clock::Time Time;                 // "time", always written (RFC 3339)
};

// The status change an event implies: Status ("working", "waiting",
// "idle") applies only while the session's status is From, or always when
// From is empty.
struct Change {
  std::string Status;
  std::string From;
  friend bool operator==(const Change&, const Change&) = default;
};

inline constexpr size_t kMaxMessage = 200;         // code points
inline constexpr size_t kMaxPayload = 1048576;     // bytes

// The events installed for each agent, in install order.
const std::vector<std::string_view>& ClaudeEvents();
const std::vector<std::string_view>& CodexEvents();
// Codex's own key for an event name ("PreToolUse" -> "pre_tool_use"), or
// empty for a name Codex does not know.
std::string_view CodexEventKey(std::string_view event);

// True exactly for "claude" and "codex".
bool Supported(std::string_view agent);

struct ParsedPayload {
  hooks::Event event;
  errs::Error error;
};

// Reads the payload from fd (at most kMaxPayload + 1 bytes are held) and
// builds the event; Session, AgentPID and Time are left for the caller. On
// failure the error comes with the event built from an empty payload, which
// the hook command forwards all the same. Errors: "read hook payload: ...",
// "hook payload is over the size cap", "decode hook payload: ...".
ParsedPayload ParsePayload(std::string_view agent, std::string_view event, int fd);
// The same for payload bytes already read.
ParsedPayload DecodePayload(std::string_view agent, std::string_view event, std::string_view payload);

// A copy with the message cut to kMaxMessage code points, the detail to 64
// bytes, an agent session id that is too long or malformed emptied, and
// transcript paths over 4096 bytes, with a NUL or invalid UTF-8 emptied.
Event Bound(const Event& ev);

// The status change the event implies, or nothing.
std::optional<Change> Status(std::string_view agent, std::string_view event, std::string_view detail);

// The event's JSON form (the fallback file's line, without the line feed).
std::string EncodeEvent(const Event& ev);
// Reads that JSON form back. Keys match without regard to letter case;
// unknown keys are ignored.
errs::Result<Event> DecodeEvent(std::string_view json);

// The first n code points of s after every invalid UTF-8 sequence is
// removed.
std::string CutRunes(std::string_view s, size_t n);
// The first n bytes of s with every invalid UTF-8 sequence removed (so a
// character split by the cut goes).
std::string CutBytes(std::string_view s, size_t n);

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_EVENT_H_
