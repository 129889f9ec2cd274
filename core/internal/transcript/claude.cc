/*
 * Turns Claude transcript lines into Response records and finds the files that hold them. Decode
 * takes one line at a time, keeps the latest version in the caller's State and appends at most one
 * response; Skim settles some lines from their beginning alone. ClaudeRoot gives the folder that
 * LocateClaude searches for a session id, and LocateClaude uses ClaudeSubagents to add the
 * subagent files of each transcript it finds.
 */
#include "core/internal/transcript/claude.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/digest/digest.h"
#include "core/internal/sys/error.h"
#include "core/internal/transcript/claude_fields.h"
#include "core/internal/transcript/glob.h"
#include "core/internal/transcript/json_fields.h"

namespace corvane::transcript {
namespace {

errs::Error Malformed() { return errs::New("malformed claude transcript line"); }

// Identifies a response that has no id by its time, model and token counts. The same line read
// twice gives the same key.
std::string HashKey(std::string_view timestamp, const Response& r) {
  std::string in;
  auto add = [&in](std::string_view part) {
    in.append(part);
    // The NUL after each part keeps neighbours apart: counts 1 and 23 would otherwise hash like 12
    // and 3.
    in.push_back('\0');
  };
  add(timestamp);
  add(r.Model);
  for (int64_t n : {r.Input, r.Output, r.CacheRead, r.CacheWrite5m, r.CacheWrite1h}) add(std::to_string(n));
  return "claude:h:" + digest::Sha256Hex(in);
}

}  // namespace

errs::Error ClaudeDecoder::Decode(std::string_view line, State& state, std::vector<Response>& out) {
  // A cheap text search that may also hit inside a message; the type and HasUsage checks further
  // down sort those lines out.
  if (line.find("\"usage\"") == std::string_view::npos) {
    // No token counts: only the version matters, found without a full parse.
    std::string version = ScanTopLevelString(line, "version");
    if (!version.empty()) state.Version = std::move(version);
    return {};
  }
  // Lines of the usual shape are scanned; the parser decides the rest.
  ClaudeFields f;
  if (!ScanClaudeFields(line, f) && !ParseClaudeFields(line, f)) return Malformed();
  // Set before the checks below, so a line that gives no response, or an error, still updates the
  // version.
  if (!f.Version.empty()) state.Version = f.Version;
  if (f.Type != "assistant" || !f.HasUsage) return {};

  Response r;
  r.Model = std::move(f.Model);
  r.Input = f.Input;
  r.Output = f.Output;
  r.CacheRead = f.CacheRead;
  r.CacheWrite5m = f.Creation;
  // The split replaces the total only when it holds something. With a creation total of 100, a
  // split of 30 and 70 gives those two values, while a split of 0 and 0 leaves all 100 in
  // CacheWrite5m.
  if (f.HasSplit && f.Split5m + f.Split1h > 0) {
    r.CacheWrite5m = f.Split5m;
    r.CacheWrite1h = f.Split1h;
  }
  r.WebSearch = f.WebSearch;
  r.Speed = std::move(f.Speed);
  r.Tier = std::move(f.Tier);
  r.Geo = std::move(f.Geo);
  // Creation is checked by itself because the split may have taken its place in r.
  if (r.Input < 0 || r.Output < 0 || r.CacheRead < 0 || f.Creation < 0 || r.CacheWrite5m < 0 ||
      r.CacheWrite1h < 0 || r.WebSearch < 0) {
    return errs::New("claude transcript line has a negative count");
  }
  // Counts near the 64-bit limit must not overflow the sum.
  __int128 sum = static_cast<__int128>(r.Input) + r.Output + r.CacheRead + r.CacheWrite5m + r.CacheWrite1h;
  // A line without tokens is dropped before its timestamp is read, so a bad time there is no
  // error.
  if (sum == 0) return {};
  auto at = clock::ParseRFC3339(f.Timestamp);
  if (!at.ok()) return errs::New("claude transcript line has invalid timestamp");
  r.At = *at;
  // HashKey reads r, so the key must be built before r is moved into out.
  r.Key = f.ID.empty() ? HashKey(f.Timestamp, r) : "claude:" + f.ID + ":" + f.RequestID;
  out.push_back(std::move(r));
  return {};
}

// True only when head shows both a type other than assistant and a version. A type that cannot be
// found counts as undecided and gives false.
bool ClaudeDecoder::Skim(std::string_view head, std::string& version) {
  // Only assistant lines give responses; of the others only the version
  // counts, and a long tool result follows both keys.
  std::string type = ScanTopLevelString(head, "type");
  if (type.empty() || type == "assistant") return false;
  version = ScanTopLevelString(head, "version");
  return !version.empty();
}

std::string ClaudeRoot(const std::vector<std::string>& env, std::string_view home) {
  constexpr std::string_view kName = "CLAUDE_CONFIG_DIR=";
  for (const std::string& e : env) {
    // The size must exceed the name's, so an empty value falls through to the home folder.
    if (e.size() > kName.size() && std::string_view(e).substr(0, kName.size()) == kName) {
      return e.substr(kName.size()) + "/projects";
    }
  }
  return std::string(home) + "/.claude/projects";
}

errs::Result<std::vector<std::string>> ClaudeSubagents(std::string_view main_path) {
  // For /p/abc.jsonl, dir is /p and folder becomes /p/abc/subagents. A bare file name uses "." as
  // dir, and a file directly in the root uses "/".
  size_t slash = main_path.rfind('/');
  std::string dir = slash == std::string_view::npos ? "." : std::string(main_path.substr(0, slash));
  if (dir.empty()) dir = "/";
  std::string_view name = main_path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  if (name.size() >= 6 && name.substr(name.size() - 6) == ".jsonl") name.remove_suffix(6);
  std::string folder = (dir == "/" ? "" : dir) + "/" + std::string(name) + "/subagents";

  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) {
    // A session without subagents has no such folder, which is an empty list and not an error.
    if (errno == ENOENT) return names;
    return errs::Wrap(sys::Errno("", errno), "list claude subagents");
  }
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() > 6 && n.substr(0, 6) == "agent-" && n.substr(n.size() - 6) == ".jsonl") {
      names.emplace_back(n);
    }
  }
  closedir(d);
  // readdir returns names in no set order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string& n : names) {
    std::string path = folder + "/" + n;
    // A path that fails validation against the transcript's own folder is left out without an
    // error.
    if (ValidatePath(path, dir).ok()) out.push_back(std::move(path));
  }
  return out;
}

errs::Result<std::vector<std::string>> LocateClaude(std::string_view root, std::string_view id) {
  // The id becomes a file name, so a slash, which could lead to another folder, and a leading dot
  // are refused.
  if (id.empty() || id.find('/') != std::string_view::npos || id[0] == '.') {
    return errs::New("invalid agent session id");
  }
  // With root and id escaped, the star is the only wildcard: it matches one folder level below
  // root.
  auto matches = Glob(GlobEscape(root) + "/*/" + GlobEscape(id) + ".jsonl");
  if (!matches.ok()) return errs::Wrap(matches.error(), "locate claude transcript");
  std::vector<std::string> out;
  for (std::string& m : *matches) {
    if (!ValidatePath(m, root).ok()) continue;
    auto subs = ClaudeSubagents(m);
    if (!subs.ok()) return subs.error();
    // m is moved only after ClaudeSubagents has read it. Each transcript comes directly before its
    // subagents in the result.
    out.push_back(std::move(m));
    for (std::string& s : *subs) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace corvane::transcript
