/*
 * Turns codex rollout lines into responses and finds the rollout files of a thread. Decode picks
 * out lines by their text, parses them and acts on their type, while State carries the thread,
 * model, tier and last running total from line to line, so lines must come in file order. Tokens
 * arrive either as running totals, which TokenCount turns into differences, or as one record per
 * response, which UsageRecord reads. After the first accepted record the totals give no more
 * responses, which keeps the same tokens from being reported twice.
 */
#include "core/internal/transcript/codex.h"

#include <time.h>

#include <algorithm>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/transcript/glob.h"
#include "core/internal/transcript/json_fields.h"

namespace corvane::transcript {
namespace {

errs::Error Malformed() { return errs::New("malformed codex rollout line"); }

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The line types that can change anything.
bool KnownType(std::string_view type) {
  // Decode and Skim both rely on this list: a type handled in Decode but left out here would be
  // dropped.
  return type == "session_meta" || type == "turn_context" || type == "event_msg" || type == "token_usage_record";
}

// A usage object read into Tokens, with Input covering the cached part.
errs::Result<Tokens> Normalise(const Json& u) {
  Tokens t;
  if (!GetInt(u, "input_tokens", t.Input) || !GetInt(u, "cached_input_tokens", t.Cached) ||
      !GetInt(u, "cache_write_input_tokens", t.CacheWrite) || !GetInt(u, "output_tokens", t.Output) ||
      !GetInt(u, "reasoning_output_tokens", t.Reasoning) || !GetInt(u, "total_tokens", t.Total)) {
    return Malformed();
  }
  if (t.Input < 0 || t.Cached < 0 || t.CacheWrite < 0 || t.Output < 0 || t.Reasoning < 0 || t.Total < 0) {
    return errs::New("codex rollout line has a negative count");
  }
  // Comes after the check for negative counts, because the subtraction could itself overflow with
  // a negative CacheWrite.
  if (t.Cached > std::numeric_limits<int64_t>::max() - t.CacheWrite) {
    return errs::New("codex rollout line has an out of range count");
  }
  // Keeps the subtraction in MakeResponse from going below zero: input 10 with 30 cached and 5
  // written becomes 35, which leaves 0 uncached.
  t.Input = std::max(t.Input, t.Cached + t.CacheWrite);
  return t;
}

errs::Error MakeResponse(const Tokens& t, std::string_view timestamp, const State& state, std::string key,
                         std::vector<Response>& out) {
  auto at = clock::ParseRFC3339(timestamp);
  // Nothing is added to out on this error, but changes the caller has already made to state
  // remain.
  if (!at.ok()) return errs::New("codex rollout line has invalid timestamp");
  Response r;
  r.Key = std::move(key);
  r.Model = state.Model;
  r.Tier = state.Tier;
  r.At = *at;
  // Input covers the cached and written tokens, which are reported on their own: 100 with 60
  // cached and 10 written leaves 30.
  r.Input = t.Input - t.Cached - t.CacheWrite;
  r.Output = t.Output;
  r.CacheRead = t.Cached;
  r.CacheWrite5m = t.CacheWrite;
  out.push_back(std::move(r));
  return {};
}

// Reports the growth of the running total since the last one: an input of 100 followed by 150
// gives 50. A line without info or without a total changes nothing.
errs::Error TokenCount(const Json& payload, std::string_view timestamp, State& state, std::vector<Response>& out) {
  const Json* info = nullptr;
  const Json* total = nullptr;
  if (!GetObject(payload, "info", &info)) return Malformed();
  if (info == nullptr) return {};
  if (!GetObject(*info, "total_token_usage", &total)) return Malformed();
  if (total == nullptr) return {};
  auto cur = Normalise(*total);
  if (!cur.ok()) return cur.error();
  Tokens prev = state.Total;
  // Stored before the early return below, so totals passed over during a replay still become the
  // base for the first one that is reported.
  state.Total = *cur;
  // A smaller total means that counting began again, so the new total is taken whole instead of as
  // a difference.
  bool reset = cur->Total < prev.Total;
  if (reset) state.Resets++;
  if (state.Replaying || state.SawRecords || state.ThreadID.empty()) return {};
  Tokens d = *cur;
  if (!reset) {
    // A single count may fall even when the total did not; it then gives 0 and not a negative
    // number.
    auto diff = [](int64_t a, int64_t b) { return std::max<int64_t>(a - b, 0); };
    d.Input = diff(cur->Input, prev.Input);
    d.Cached = diff(cur->Cached, prev.Cached);
    d.CacheWrite = diff(cur->CacheWrite, prev.CacheWrite);
    d.Output = diff(cur->Output, prev.Output);
    d.Reasoning = diff(cur->Reasoning, prev.Reasoning);
    d.Total = diff(cur->Total, prev.Total);
    // Both below the largest value, so the sum fits.
    d.Input = std::max(d.Input, d.Cached + d.CacheWrite);
  }
  // A repeated total differs by nothing and gives no response.
  if (d.Input == 0 && d.Output == 0) return {};
  // Resets keeps a total reached after a restart apart from an equal one reached before it.
  std::string key = fmt::format("codex:t:{}:{}:{}", state.ThreadID, state.Resets, cur->Total);
  return MakeResponse(d, timestamp, state, std::move(key), out);
}

errs::Error UsageRecord(const Json& payload, std::string_view timestamp, State& state, std::vector<Response>& out) {
  std::string thread, response_id;
  const Json* usage = nullptr;
  if (!GetString(payload, "thread_id", thread) || !GetString(payload, "response_id", response_id) ||
      !GetObject(payload, "usage", &usage)) {
    return Malformed();
  }
  // Comes before the state changes, so a record of another thread neither ends the replay nor
  // silences the totals. While no thread is known, a record of any thread is accepted.
  if (!state.ThreadID.empty() && thread != state.ThreadID) return {};
  if (response_id.empty()) return errs::New("codex usage record has no response id");
  // Both flags change even if the record turns out to have no usage or only zeros.
  state.Replaying = false;
  state.SawRecords = true;
  if (usage == nullptr) return {};
  auto t = Normalise(*usage);
  if (!t.ok()) return t.error();
  if (t->Input == 0 && t->Output == 0) return {};
  return MakeResponse(*t, timestamp, state, "codex:r:" + response_id, out);
}

// Accepts hex digits in groups of 8, 4, 4, 4 and 12 with dashes between them. LocateCodex puts the
// id into a file pattern, and this shape leaves no room for a slash or a wildcard.
bool IsThreadID(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The text test looks at the whole line, so a hit may come from some value; it only decides what
// is worth parsing, and the type decides the rest. The pattern with the closing quote fits the
// keys "usage" and "total_token_usage" alike.
errs::Error CodexDecoder::Decode(std::string_view line, State& state, std::vector<Response>& out) {
  // Only these lines can change anything; the rest are passed over unparsed.
  if (!Contains(line, "usage\"") && !Contains(line, "session_meta") && !Contains(line, "turn_context") &&
      !Contains(line, "thread_settings_applied")) {
    return {};
  }
  auto doc = ParseJson(line);
  if (!doc || !doc->IsObject()) return Malformed();
  const Json& o = *doc;
  std::string timestamp, type;
  if (!GetString(o, "timestamp", timestamp) || !GetString(o, "type", type)) return Malformed();
  const Json* payload = Member(o, "payload");
  if (payload == nullptr) return {};
  // Checked before the payload's shape, so a line of another type may carry a payload that is not
  // an object.
  if (!KnownType(type)) return {};
  if (!payload->IsObject()) return Malformed();

  if (type == "session_meta") {
    std::string id, forked, version;
    if (!GetString(*payload, "id", id) || !GetString(*payload, "forked_from_id", forked) ||
        !GetString(*payload, "cli_version", version)) {
      return Malformed();
    }
    // The first session_meta with an id names the thread and later ones are ignored. For a forked
    // thread, running totals give no responses until a usage record or the thread's own settings
    // event ends the replay.
    if (state.ThreadID.empty() && !id.empty()) {
      state.ThreadID = id;
      state.Version = version;
      if (!forked.empty()) state.Replaying = true;
    }
    return {};
  }
  if (type == "turn_context") {
    std::string model;
    if (!GetString(*payload, "model", model)) return Malformed();
    // Applies during a replay too; an empty model keeps the last one.
    if (!model.empty()) state.Model = model;
    return {};
  }
  if (type == "token_usage_record") return UsageRecord(*payload, timestamp, state, out);

  std::string event;
  if (!GetString(*payload, "type", event)) return Malformed();
  if (event == "token_count") return TokenCount(*payload, timestamp, state, out);
  if (event != "thread_settings_applied") return {};
  std::string thread;
  const Json* settings = nullptr;
  if (!GetString(*payload, "thread_id", thread) || !GetObject(*payload, "thread_settings", &settings)) {
    return Malformed();
  }
  std::string model, tier;
  const Json* tier_value = nullptr;
  if (settings != nullptr) {
    if (!GetString(*settings, "model", model) || !GetString(*settings, "service_tier", tier)) return Malformed();
    // Tells an absent member, which keeps the tier, from one that is there and replaces it, even
    // with an empty text.
    tier_value = Member(*settings, "service_tier");
  }
  // Ends the replay first, so that the event that ends it also sets the model and tier below.
  if (state.Replaying && !thread.empty() && thread == state.ThreadID) state.Replaying = false;
  if (!state.Replaying && settings != nullptr) {
    if (!model.empty()) state.Model = model;
    if (tier_value != nullptr) state.Tier = tier;
  }
  return {};
}

bool CodexDecoder::Skim(std::string_view head, std::string& version) {
  (void)version;
  // Long lines are mostly tool output in response items, which change nothing.
  std::string type = ScanTopLevelString(head, "type");
  // When head shows no type the answer is false, since the line may still be of a known type.
  return !type.empty() && !KnownType(type);
}

std::string CodexRoot(const std::vector<std::string>& env, std::string_view home) {
  constexpr std::string_view kName = "CODEX_HOME=";
  for (const std::string& e : env) {
    // The size test passes over an entry with nothing after the equals sign, so a later one or the
    // home folder is used.
    if (e.size() > kName.size() && std::string_view(e).substr(0, kName.size()) == kName) {
      return e.substr(kName.size());
    }
  }
  return std::string(home) + "/.codex";
}

// Results follow the day folders from earliest to latest, then the archive. The folders on both
// sides of the range are searched as well: a range within 10 March covers 9, 10 and 11 March.
errs::Result<std::vector<std::string>> LocateCodex(std::string_view root, std::string_view thread_id,
                                                   clock::Time from, clock::Time to) {
  if (!IsThreadID(thread_id)) return errs::New("invalid codex thread id");
  if (to < from) return errs::New("codex time range ends before it starts");
  std::string pattern = "rollout-*-" + GlobEscape(thread_id) + ".jsonl";

  // Local noon of each day, from the day before `from` to the day after `to`.
  auto local_noon = [](clock::Time t, int shift) {
    time_t secs = static_cast<time_t>(t.Unix());
    struct tm tm {};
    localtime_r(&secs, &tm);
    // At noon, a clock change of an hour cannot move the time to another date; tm_isdst = -1 lets
    // mktime work out whether summer time applies.
    tm.tm_hour = 12;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // May leave the month, as day 0 does for 1 March; mktime later turns that into the last day of
    // February.
    tm.tm_mday += shift;
    tm.tm_isdst = -1;
    return tm;
  };
  struct tm day = local_noon(from, -1);
  struct tm last = local_noon(to, 1);
  // Brings last into proper form, without which the comparison in the loop could go wrong at the
  // end of a month.
  mktime(&last);
  std::string sessions = std::string(root) + "/sessions";
  struct Folder {
    std::string dir, root;
  };
  std::vector<Folder> folders;
  for (;;) {
    mktime(&day);
    folders.push_back({fmt::format("{}/{:04}/{:02}/{:02}", sessions, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday),
                       sessions});
    // Tested after the folder is added, so the last day is included. The tie compares year, then
    // month, then day.
    if (std::tie(day.tm_year, day.tm_mon, day.tm_mday) >= std::tie(last.tm_year, last.tm_mon, last.tm_mday)) break;
    day.tm_mday += 1;
    day.tm_hour = 12;
    day.tm_isdst = -1;
  }
  std::string archive = std::string(root) + "/archived_sessions";
  folders.push_back({archive, archive});

  std::vector<std::string> out;
  for (const Folder& f : folders) {
    auto matches = Glob(GlobEscape(f.dir) + "/" + pattern);
    if (!matches.ok()) return errs::Wrap(matches.error(), "locate codex rollout");
    for (std::string& m : *matches) {
      // A match that does not pass is left out without an error, whereas a failed Glob ends the
      // whole search.
      if (ValidatePath(m, f.root).ok()) out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace corvane::transcript
