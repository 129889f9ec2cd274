/*
 * Copies the store's reading counts into wire messages and attaches a warning, naming the agent
 * and any version, when the counts suggest missed usage.
 */
#include "core/internal/usage/health.h"

namespace corvane::usage {

std::string AgentDisplayName(std::string_view agent) {
  if (agent == "claude") return "Claude Code";
  if (agent == "codex") return "Codex";
  return std::string(agent);
}

std::vector<v1::UsageHealth> Health(const std::vector<store::UsageHealthRow>& rows) {
  std::vector<v1::UsageHealth> out;
  out.reserve(rows.size());
  for (const store::UsageHealthRow& r : rows) {
    v1::UsageHealth h;
    h.set_agent(r.Agent);
    h.set_version(r.Version);
    h.set_lines_read(r.Lines);
    h.set_lines_skipped(r.Skipped);
    h.set_responses(r.Responses);
    // Multiplying instead of dividing keeps the 1 % test exact in integers: 10 skipped of 999
    // lines warns, 10 of 1000 does not.
    const bool skipping = r.Skipped >= 10 && r.Lines < 100 * r.Skipped;
    const bool empty = r.Lines >= 50 && r.Responses == 0;
    if (skipping || empty) {
      std::string w = "Usage reading may be incomplete for " + AgentDisplayName(r.Agent);
      if (!r.Version.empty()) w += " " + r.Version;
      h.set_warning(w);
    }
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace corvane::usage
