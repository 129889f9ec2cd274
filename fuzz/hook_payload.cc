// DecodePayload on any bytes, for both agents. The event keeps its agent
// and name, Bound is idempotent, and a bounded event survives the fallback
// file's line form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/hooks/event.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  std::string_view agent = data[0] & 1 ? "codex" : "claude";
  std::string_view names[] = {"PreToolUse", "Notification", "PermissionRequest", "Stop"};
  std::string_view event = names[(data[0] >> 1) & 3];
  std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto parsed = hooks::DecodePayload(agent, event, payload);
  if (parsed.event.Agent != agent || parsed.event.Event != event) fuzz::Fail("agent or event changed");
  hooks::Event bound = hooks::Bound(parsed.event);
  hooks::Event twice = hooks::Bound(bound);
  if (twice.Detail != bound.Detail || twice.Message != bound.Message ||
      twice.AgentSessionID != bound.AgentSessionID || twice.TranscriptPath != bound.TranscriptPath) {
    fuzz::Fail("Bound is not idempotent");
  }
  std::string line = hooks::EncodeEvent(bound);
  auto back = hooks::DecodeEvent(line);
  if (!back.ok()) fuzz::Fail("an encoded event does not decode: " + line);
  if (hooks::EncodeEvent(*back) != line) fuzz::Fail("event changes on a round trip: " + line);
  return 0;
}
