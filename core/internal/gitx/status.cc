/*
 * Runs a single git status and turns its NUL-separated porcelain v2 output into a WorkTreeStatus.
 * Status hands the output to ParseStatus, which cuts it into records and picks a path by the first
 * character: headers go to ParseHeader, changed and unmerged entries to AddChange, and untracked
 * paths are stored directly. They all fill the same struct, and the first malformed record ends
 * the parse with an error in place of a partial result.
 */
#include "core/internal/gitx/status.h"

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::gitx {
namespace {

errs::Error Unexpected(std::string_view record) {
  return internal::OutputError("git status: unexpected record " + strfmt::Quote(record));
}

// "+<n>" or "-<n>" with n a count.
bool ParseCount(std::string_view field, char sign, int64_t& into) {
  // The digit check on field[1] stops a second sign that ParseInt would accept: "+-2" fails here,
  // while "-3" with sign '-' stores 3.
  if (field.size() < 2 || field[0] != sign || field[1] < '0' || field[1] > '9') return false;
  errs::Result<int64_t> n = internal::ParseInt(field.substr(1));
  if (!n.ok()) return false;
  into = *n;
  return true;
}

errs::Error ParseHeader(std::string_view record, WorkTreeStatus& s, bool& has_oid) {
  std::string_view rest = record.substr(2);
  size_t space = rest.find(' ');
  if (space == std::string_view::npos) return errs::Error();  // a header of no interest
  std::string_view key = rest.substr(0, space), value = rest.substr(space + 1);
  if (key == "branch.oid") {
    // A branch without a commit still sets has_oid, so ParseStatus accepts it with an empty head.
    if (value == "(initial)") {
      s.head.clear();
    } else if (FullObjectName(value)) {
      s.head = std::string(value);
    } else {
      return Unexpected(record);
    }
    has_oid = true;
  } else if (key == "branch.head") {
    if (value.empty()) return Unexpected(record);
    s.detached = value == "(detached)";
    s.branch = s.detached ? "" : std::string(value);
  } else if (key == "branch.upstream") {
    if (value.empty()) return Unexpected(record);
    s.upstream = std::string(value);
  } else if (key == "branch.ab") {
    std::vector<std::string_view> f = internal::Split(value, ' ');
    if (f.size() != 2 || !ParseCount(f[0], '+', s.ahead) || !ParseCount(f[1], '-', s.behind)) {
      return Unexpected(record);
    }
    s.has_counts = true;
  }
  return errs::Error();
}

// The path of a changed entry's record: after the given number of fields.
bool AddChange(std::string_view record, int fields, WorkTreeStatus& s) {
  // Each pass moves past one space, so later spaces stay in the path. With 8 fields, "1 .M N...
  // 100644 100644 100644 x y a.txt" leaves at on the "a" of a.txt.
  size_t at = 0;
  for (int i = 0; i < fields; i++) {
    at = record.find(' ', at);
    if (at == std::string_view::npos) return false;
    at++;
  }
  if (at >= record.size()) return false;
  // "<kind> <XY> <sub> ...": sub starts with S for a submodule.
  if (record.size() > 5 && record[5] == 'S') s.submodules = true;
  s.changed = true;
  s.changes.append(record).push_back('\0');
  s.changed_paths.emplace_back(record.substr(at));
  return true;
}

}  // namespace

errs::Result<WorkTreeStatus> ParseStatus(std::string_view out) {
  WorkTreeStatus s;
  bool has_oid = false;
  std::vector<std::string_view> records = internal::Split(out, '\0');
  for (size_t i = 0; i < records.size(); i++) {
    std::string_view r = records[i];
    // Split yields an empty piece after the last NUL.
    if (r.empty()) continue;
    if (r.size() < 3 || r[1] != ' ') return Unexpected(r);
    switch (r[0]) {
      case '#':
        if (errs::Error err = ParseHeader(r, s, has_oid)) return err;
        break;
      case '1':
        if (!AddChange(r, 8, s)) return Unexpected(r);
        break;
      case '2':
        // A rename or copy: its original path is the next record.
        if (!AddChange(r, 9, s) || ++i >= records.size() || records[i].empty()) return Unexpected(r);
        // The ++i above already stepped onto the original path, so the loop won't read it as a
        // record of its own.
        s.changes.append(records[i]).push_back('\0');
        s.changed_paths.emplace_back(records[i]);
        break;
      case 'u':
        if (!AddChange(r, 10, s)) return Unexpected(r);
        s.conflicts = true;
        break;
      case '?':
        s.untracked.emplace_back(r.substr(2));
        break;
      case '!':
        break;
      default:
        return Unexpected(r);
    }
  }
  if (!has_oid) return internal::OutputError("git status: no branch.oid");
  return s;
}

errs::Result<WorkTreeStatus> GitTree::Status(const ctx::Context& ctx, const std::string& dir) const {
  // --no-optional-locks avoids taking the index lock just to refresh it, and --untracked-files=all
  // names the files inside a new directory, not just the directory.
  auto out = git_->Run(ctx, dir, kTimeLimit,
                 {"--no-optional-locks", "status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all",
                  "--no-renames", "--ahead-behind"});
  if (!out.ok()) return out.error();
  return ParseStatus(*out);
}

}  // namespace corvane::gitx
