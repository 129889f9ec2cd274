// Display titles: what clients show for a session's terminal title.
//
//   DisplayTitle("⠋ Fix the parser", "claude", "agent")   // "Fix the parser"
//   DisplayTitle("ana@box: ~/src/app/", "", "shell")       // "app"
//   DisplayTitle("", "", "")                               // "session"
#ifndef CORVANE_SESSION_SUPERVISOR_TITLE_H_
#define CORVANE_SESSION_SUPERVISOR_TITLE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::session::supervisor {

// The most code points a display title has; longer ones end in "…".
inline constexpr size_t kMaxDisplayTitle = 200;

// The title made valid UTF-8, without the spinner and status glyphs agents
// put in front, trimmed; for role "shell" a "user@host: folder" title
// becomes the folder's last element. Falls back to the agent kind, the
// role, then "session": never empty.
std::string DisplayTitle(std::string_view title, std::string_view agent_kind, std::string_view role);

// The agent's name in notification titles: "Claude" for "claude", "Codex"
// for "codex", empty for any other kind.
std::string AgentTitle(std::string_view agent_kind);

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_TITLE_H_
