/*
 * Turns an agent's hook payload into an Event, limits its fields, maps it to a session status and
 * converts it to and from JSON. Payload bytes are checked as JSON, read into a Payload and handed
 * to Build, which picks the detail and message by agent and event name. Build does not limit every
 * field, so Bound has to run before the sizes and ids can be relied on. Status depends on the
 * detail Build chose, so the tool and notification names in the two must agree. The functions
 * share no mutable state.
 */
#include "core/internal/hooks/event.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/jsonx/reader.h"
#include "core/internal/strfmt/json.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::hooks {
namespace {

// This limit and the two below count bytes, whereas kMaxMessage counts code points.
constexpr size_t kMaxDetail = 64;
constexpr size_t kMaxAgentSessionID = 128;
constexpr size_t kMaxTranscriptPath = 4096;

// The payload keys read; every value is a string.
struct Payload {
  std::string session_id, notification_type, tool_name, message, transcript_path, agent_transcript_path;
};

// Folds ASCII letters only and compares other bytes as they are, so the result does not depend on
// the locale.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Fills out from the keys it knows. An error can come after some fields are already set, so the
// caller must drop out when this fails.
errs::Error DecodePayloadJSON(std::string_view text, Payload& out) {
  jsonx::Reader in(text);
  // A JSON null decodes to nothing at all, as an empty object does.
  if (in.Peek() == 'n' && in.ConsumeNull() && in.AtEnd()) return {};
  in = jsonx::Reader(text);
  if (in.Peek() != '{') return errs::New(in.AtEnd() ? "unexpected end of JSON input" : "not a JSON object");
  {
    // A separate reader checks the full text before any field is stored. The walk below stops at
    // the closing brace, so this is where trailing text such as {"tool_name":"x"} junk is refused.
    jsonx::Reader whole(text);
    if (!whole.Value() || !whole.AtEnd()) return errs::New("invalid JSON");
  }
  std::array<std::pair<std::string_view, std::string*>, 6> fields = {{
      {"session_id", &out.session_id},
      {"notification_type", &out.notification_type},
      {"tool_name", &out.tool_name},
      {"message", &out.message},
      {"transcript_path", &out.transcript_path},
      {"agent_transcript_path", &out.agent_transcript_path},
  }};
  in.Consume('{');
  // The loop below expects a key first, so an empty object has to leave here.
  if (in.Consume('}')) return {};
  do {
    auto key = in.String();
    if (!key || !in.Consume(':')) return errs::New("invalid JSON");
    std::string* target = nullptr;
    // When a key is repeated, also in another letter case, the later string replaces the earlier
    // one, while a later null leaves it in place.
    for (auto& [name, field] : fields) {
      if (EqualFold(*key, name)) target = field;
    }
    if (target == nullptr) {
      if (!in.Value()) return errs::New("invalid JSON");
    } else if (in.Peek() == '"') {
      auto value = in.String();
      if (!value) return errs::New("invalid JSON");
      *target = std::move(*value);
    } else if (!in.ConsumeNull()) {
      return errs::New(fmt::format("value of {} is not a string", *key));
    }
  } while (in.Consume(','));
  if (!in.Consume('}')) return errs::New("invalid JSON");
  return {};
}

// Chooses Detail and Message; the ids and paths are copied as they came. For codex only
// PermissionRequest sets either of them. Any other agent name takes the remaining branches, where
// a Notification carries its type and other events carry the tool name only for the two tools that
// Status treats as questions.
Event Build(std::string_view agent, std::string_view event, const Payload& p) {
  Event ev;
  ev.Agent = agent;
  ev.Event = event;
  ev.AgentSessionID = p.session_id;
  ev.TranscriptPath = p.transcript_path;
  ev.AgentTranscriptPath = p.agent_transcript_path;
  if (agent == "codex") {
    if (event == "PermissionRequest") {
      ev.Detail = CutBytes(p.tool_name, kMaxDetail);
      ev.Message = "Codex needs your permission";
      // Uses the detail already cut to 64 bytes, so a long tool name cannot stretch the message.
      if (!ev.Detail.empty()) ev.Message += " to use " + ev.Detail;
    }
  } else if (event == "Notification") {
    // Not cut here, unlike the codex detail; Bound does that later.
    ev.Detail = p.notification_type;
    if (p.notification_type != "idle_prompt") ev.Message = CutRunes(p.message, kMaxMessage);
  } else if (p.tool_name == "AskUserQuestion" || p.tool_name == "ExitPlanMode") {
    ev.Detail = p.tool_name;
  }
  return ev;
}

bool IDStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "^[A-Za-z0-9][A-Za-z0-9._:-]*$"
bool ValidAgentSessionID(std::string_view id) {
  // The empty test must come before id[0] is read.
  if (id.empty() || id.size() > kMaxAgentSessionID || !IDStart(id[0])) return false;
  for (char c : id) {
    if (!IDStart(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

// An empty path passes. A NUL is refused because C file calls would end the path there and open a
// different name.
bool ValidTranscriptPath(std::string_view path) {
  return path.size() <= kMaxTranscriptPath && strfmt::ValidUTF8(path) &&
         path.find('\0') == std::string_view::npos;
}

// Appends s without its invalid UTF-8 sequences, at most max_runes runes.
std::string ValidRunes(std::string_view s, size_t max_runes) {
  std::string out;
  size_t runes = 0;
  while (!s.empty() && runes < max_runes) {
    strfmt::DecodedRune r = strfmt::DecodeRune(s);
    // Width 1 marks a byte that could not be decoded. A properly encoded U+FFFD yields the same
    // rune but is three bytes wide, so it is kept.
    if (!(r.rune == strfmt::kRuneError && r.width == 1)) {
      out.append(s.substr(0, r.width));
      runes++;
    }
    // Dropped bytes move the input on without counting towards max_runes.
    s.remove_prefix(r.width);
  }
  return out;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string_view>& ClaudeEvents() {
  static const std::vector<std::string_view> events = {
      "SessionStart", "SessionEnd", "UserPromptSubmit", "PreToolUse",
      "PostToolUse",  "Notification", "Stop", "SubagentStop"};
  return events;
}

const std::vector<std::string_view>& CodexEvents() {
  static const std::vector<std::string_view> events = {
      "SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse",
      "Stop",         "SubagentStop",     "Interrupt",  "SessionEnd"};
  return events;
}

std::string_view CodexEventKey(std::string_view event) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> keys = {{
      {"PreToolUse", "pre_tool_use"},
      {"PermissionRequest", "permission_request"},
      {"PostToolUse", "post_tool_use"},
      {"SessionStart", "session_start"},
      {"SessionEnd", "session_end"},
      {"UserPromptSubmit", "user_prompt_submit"},
      {"Stop", "stop"},
      {"SubagentStop", "subagent_stop"},
      {"Interrupt", "interrupt"},
  }};
  // Names match exactly, including letter case.
  for (const auto& [name, key] : keys) {
    if (name == event) return key;
  }
  return {};
}

bool Supported(std::string_view agent) { return agent == "claude" || agent == "codex"; }

std::string CutRunes(std::string_view s, size_t n) { return ValidRunes(s, n); }

// Cuts first and cleans afterwards, so the result can be shorter than n: 63 letters and a two-byte
// character cut at 64 leave 63 bytes. The SIZE_MAX limit means no bound on code points.
std::string CutBytes(std::string_view s, size_t n) { return ValidRunes(s.substr(0, n), SIZE_MAX); }

ParsedPayload ParsePayload(std::string_view agent, std::string_view event, int fd) {
  auto data = sys::ReadAll(fd, kMaxPayload);
  if (!data.ok()) {
    ParsedPayload out{Build(agent, event, {}), {}};
    // The size error gets the same text DecodePayload uses, so both entry points report it alike;
    // other read errors keep their cause.
    out.error = errs::Is(data.error(), sys::ErrTooLarge)
                    ? errs::New("hook payload is over the size cap")
                    : errs::Errorf("read hook payload: {}", data.error());
    return out;
  }
  return DecodePayload(agent, event, *data);
}

ParsedPayload DecodePayload(std::string_view agent, std::string_view event, std::string_view payload) {
  if (payload.size() > kMaxPayload) {
    return {Build(agent, event, {}), errs::New("hook payload is over the size cap")};
  }
  Payload p;
  if (errs::Error err = DecodePayloadJSON(payload, p)) {
    // Builds from an empty payload, not from p, which may hold fields read before the error. A
    // valid tool_name ahead of a malformed message is thus discarded.
    return {Build(agent, event, {}), errs::Errorf("decode hook payload: {}", err)};
  }
  return {Build(agent, event, p), {}};
}

// Message and detail are shortened, but ids and paths are emptied instead, since a shortened one
// would name something else. Session, Agent, Event, AgentPID and Time pass through unchanged, and
// a second call changes nothing more.
Event Bound(const Event& ev) {
  Event out = ev;
  out.Message = CutRunes(out.Message, kMaxMessage);
  out.Detail = CutBytes(out.Detail, kMaxDetail);
  if (!ValidAgentSessionID(out.AgentSessionID)) out.AgentSessionID.clear();
  if (!ValidTranscriptPath(out.TranscriptPath)) out.TranscriptPath.clear();
  if (!ValidTranscriptPath(out.AgentTranscriptPath)) out.AgentTranscriptPath.clear();
  return out;
}

// Matching is exact, and an unknown agent or event gives no change. The same event can differ by
// agent: PreToolUse with AskUserQuestion is waiting for claude but working for codex.
std::optional<Change> Status(std::string_view agent, std::string_view event, std::string_view detail) {
  if (agent == "claude") {
    if (event == "UserPromptSubmit" || event == "PostToolUse") return Change{"working", ""};
    if (event == "PreToolUse") {
      bool asks = detail == "AskUserQuestion" || detail == "ExitPlanMode";
      return Change{asks ? "waiting" : "working", ""};
    }
    if (event == "Notification") {
      if (detail == "permission_prompt" || detail == "elicitation_dialog") return Change{"waiting", ""};
      // The From value keeps a late idle prompt from turning a waiting session idle.
      if (detail == "idle_prompt") return Change{"idle", "working"};
      return std::nullopt;
    }
    if (event == "Stop" || event == "SessionEnd") return Change{"idle", ""};
    return std::nullopt;
  }
  if (agent == "codex") {
    if (event == "UserPromptSubmit" || event == "PreToolUse" || event == "PostToolUse") {
      return Change{"working", ""};
    }
    if (event == "PermissionRequest") return Change{"waiting", ""};
    if (event == "Stop" || event == "SessionEnd") return Change{"idle", ""};
    if (event == "Interrupt") return Change{"idle", "working"};
  }
  return std::nullopt;
}

// Keys are written in a fixed order. Session comes first without a condition, so each later key
// can begin with a comma whether or not the optional ones are present.
std::string EncodeEvent(const Event& ev) {
  std::string out = "{\"session\":";
  strfmt::AppendJSONString(out, ev.Session);
  out += ",\"agent\":";
  strfmt::AppendJSONString(out, ev.Agent);
  out += ",\"event\":";
  strfmt::AppendJSONString(out, ev.Event);
  auto optional = [&out](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    out += fmt::format(",\"{}\":", key);
    strfmt::AppendJSONString(out, value);
  };
  optional("detail", ev.Detail);
  optional("agent_session_id", ev.AgentSessionID);
  // DecodeEvent gives 0 back for a missing pid, so leaving it out loses nothing.
  if (ev.AgentPID != 0) out += fmt::format(",\"agent_pid\":{}", ev.AgentPID);
  optional("transcript_path", ev.TranscriptPath);
  optional("agent_transcript_path", ev.AgentTranscriptPath);
  out += ",\"time\":";
  strfmt::AppendJSONString(out, clock::FormatRFC3339Nano(ev.Time));
  out += '}';
  return out;
}

// Checks the full text first, then walks the top-level keys. Missing keys keep the Event defaults,
// and no length or id rule is applied here; that is left to Bound.
errs::Result<Event> DecodeEvent(std::string_view json) {
  jsonx::Reader whole(json);
  if (!whole.Value() || !whole.AtEnd()) return errs::New("hook event is not valid JSON");
  jsonx::Reader in(json);
  if (!in.Consume('{')) return errs::New("hook event is not a JSON object");
  Event ev;
  std::array<std::pair<std::string_view, std::string*>, 7> texts = {{
      {"session", &ev.Session},
      {"agent", &ev.Agent},
      {"event", &ev.Event},
      {"detail", &ev.Detail},
      {"agent_session_id", &ev.AgentSessionID},
      {"transcript_path", &ev.TranscriptPath},
      {"agent_transcript_path", &ev.AgentTranscriptPath},
  }};
  if (in.Consume('}')) return ev;
  do {
    auto key = in.String();
    if (!key || !in.Consume(':')) return errs::New("hook event is not valid JSON");
    // Null counts as absent for every key. In a do-while loop, continue jumps to the condition, so
    // the comma is still consumed.
    if (in.ConsumeNull()) continue;
    std::string* target = nullptr;
    for (auto& [name, field] : texts) {
      if (EqualFold(*key, name)) target = field;
    }
    if (target != nullptr) {
      auto value = in.String();
      if (!value) return errs::New(fmt::format("hook event {} is not a string", *key));
      *target = std::move(*value);
    } else if (EqualFold(*key, "agent_pid")) {
      auto number = in.Number();
      int pid = 0;
      bool fits = number && !number->empty();
      if (fits) {
        auto [ptr, ec] = std::from_chars(number->data(), number->data() + number->size(), pid);
        // The full number must be used up: 1.5 stops at the point and is refused, and a value too
        // large for int sets ec.
        fits = ec == std::errc() && ptr == number->data() + number->size();
      }
      if (!fits) return errs::New("hook event agent_pid is not an integer");
      ev.AgentPID = pid;
    } else if (EqualFold(*key, "time")) {
      auto value = in.String();
      if (!value) return errs::New("hook event time is not a string");
      auto t = clock::ParseRFC3339(*value);
      if (!t.ok()) return t.error();
      ev.Time = *t;
    } else if (!in.Value()) {
      return errs::New("hook event is not valid JSON");
    }
  } while (in.Consume(','));
  if (!in.Consume('}')) return errs::New("hook event is not valid JSON");
  return ev;
}

}  // namespace corvane::hooks
