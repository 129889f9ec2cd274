// Parsers of git's output. Everything here reads outside input: nothing is
// assumed about it that git does not promise.
#include <algorithm>

#include "core/internal/gitx/branch.h"
#include "core/internal/gitx/diffstat.h"
#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/gitx/worktree.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::gitx {
namespace {

// Moves the view past the prefix, or leaves it untouched and returns false; substr clamps, so a
// view shorter than the prefix simply does not match.
bool CutPrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

// Fields end in NUL and an empty field closes a record, so a path may hold spaces and line feeds.
// Unknown keys are ignored, and a last record without its closing field still counts.
std::vector<Worktree> ParseWorktrees(std::string_view text) {
  std::vector<Worktree> out;
  bool in_record = false;
  for (std::string_view field : internal::Split(text, '\0')) {
    if (field.empty()) {
      in_record = false;
      continue;
    }
    size_t space = field.find(' ');
    // Only the first space splits: "worktree /a b" gives the path "/a b". Without a space the
    // whole field is the key and the value is empty.
    std::string_view key = field.substr(0, space);
    std::string_view value = space == std::string_view::npos ? std::string_view() : field.substr(space + 1);
    if (key == "worktree") {
      out.push_back(Worktree{.path = std::string(value)});
      in_record = true;
      continue;
    }
    // Also guards out.back() below, which must not run on an empty vector.
    if (!in_record) continue;
    Worktree& w = out.back();
    if (key == "branch") {
      // The result is ignored on purpose: a ref outside refs/heads/ keeps its full name.
      CutPrefix(value, "refs/heads/");
      w.branch = std::string(value);
    } else if (key == "HEAD") {
      w.head = std::string(value);
    } else if (key == "detached") {
      w.detached = true;
    } else if (key == "prunable") {
      w.prunable = true;
    }
  }
  return out;
}

// Each line holds ref, commit and date separated by NUL. One malformed line fails the whole list
// rather than being skipped.
errs::Result<BranchList> ParseBranchRefs(std::string_view text,
                                         const std::map<std::string, std::string>& checked_out) {
  BranchList list;
  for (std::string_view line : internal::Split(text, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string_view> parts = internal::Split(line, '\0');
    if (parts.size() != 3) {
      return internal::OutputError("git for-each-ref: unexpected line " + strfmt::Quote(line));
    }
    errs::Result<int64_t> date = internal::ParseInt(parts[2]);
    if (!date.ok()) {
      return errs::Join(fmt::format("git for-each-ref: commit date {}: {}", strfmt::Quote(parts[2]),
                                    date.error().message()),
                        {date.error(), ErrOutput});
    }
    std::string_view ref = parts[0];
    Branch b{.commit = std::string(parts[1]), .committed_at = clock::Time::FromUnix(*date, 0)};
    if (CutPrefix(ref, "refs/heads/")) {
      b.name = std::string(ref);
      if (auto it = checked_out.find(b.name); it != checked_out.end()) b.checked_out_in = it->second;
      list.local.push_back(std::move(b));
    } else if (CutPrefix(ref, "refs/remotes/")) {
      // 7 is the length of "origin/"; with the slash compared, a remote named "origin2" does not
      // match. origin/HEAD is an alias of another branch, not a branch itself.
      if (ref.substr(0, 7) != "origin/" || ref == "origin/HEAD") continue;
      b.name = std::string(ref);
      list.remote.push_back(std::move(b));
    }
  }
  // Newest first, equal dates by name, so the order does not depend on how git listed the refs.
  auto newer = [](const Branch& a, const Branch& b) {
    if (a.committed_at.Unix() != b.committed_at.Unix()) return a.committed_at.Unix() > b.committed_at.Unix();
    return a.name < b.name;
  };
  std::stable_sort(list.local.begin(), list.local.end(), newer);
  std::stable_sort(list.remote.begin(), list.remote.end(), newer);
  return list;
}

errs::Result<DiffSummary> ParseNumstat(std::string_view out) {
  DiffSummary sum;
  for (std::string_view line : internal::Split(out, '\n')) {
    if (line.empty()) continue;
    size_t t1 = line.find('\t');
    // For "2\t1\ttwo.txt" t1 is 1 and t2 is 3, which gives added "2" and removed "1". Tabs after
    // the second belong to the path.
    size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) return internal::OutputError("git diff: unexpected numstat line");
    std::string_view added = line.substr(0, t1);
    std::string_view removed = line.substr(t1 + 1, t2 - t1 - 1);
    sum.files++;
    // git prints "-" twice for a binary file: it counts as a file but adds no lines. A single "-"
    // falls through and fails as a number.
    if (added == "-" && removed == "-") continue;
    errs::Result<int64_t> a = internal::ParseInt(added);
    errs::Result<int64_t> r = internal::ParseInt(removed);
    if (!a.ok() || !r.ok()) return internal::OutputError("git diff: unexpected numstat line");
    sum.added += *a;
    sum.removed += *r;
  }
  return sum;
}

int64_t CountLines(std::string_view head) {
  if (head.empty()) return 0;
  // A NUL within the first kBinaryProbeBytes marks the data as binary, which counts no lines; a
  // later NUL is not looked for.
  if (head.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) return 0;
  int64_t lines = std::count(head.begin(), head.end(), '\n');
  // A last line without a line feed still counts: "a\nb\nc" has two line feeds but three lines.
  if (head.back() != '\n') lines++;
  return lines;
}

errs::Result<AheadBehindCounts> ParseAheadBehind(std::string_view out) {
  std::vector<std::string_view> fields = internal::Fields(out);
  if (fields.size() != 2) {
    return internal::OutputError("git rev-list: unexpected output " + strfmt::Quote(strfmt::TrimSpace(out)));
  }
  AheadBehindCounts counts;
  // The order matters: the left count comes first and means ahead, so "3\t5" gives ahead 3 and
  // behind 5.
  int64_t* into[2] = {&counts.ahead, &counts.behind};
  for (size_t i = 0; i < 2; i++) {
    errs::Result<int64_t> n = internal::ParseInt(fields[i]);
    if (!n.ok()) {
      return errs::Join(fmt::format("git rev-list: parse {}: {}", strfmt::Quote(fields[i]), n.error().message()),
                        {n.error(), ErrOutput});
    }
    *into[i] = *n;
  }
  return counts;
}

}  // namespace corvane::gitx
