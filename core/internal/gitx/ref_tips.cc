/*
 * Looks up the tips of named refs with a single git for-each-ref. GitTree::RefTips checks the
 * names, runs git with kRefTipFormat, hands the output to ParseRefTips and drops what was not
 * asked for. One malformed line fails the whole parse, so a caller never gets a partly read map.
 */
#include "core/internal/gitx/ref_tips.h"

#include <vector>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::gitx {

errs::Result<RefTips> ParseRefTips(std::string_view out) {
  RefTips tips;
  for (std::string_view line : internal::Split(out, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string_view> f = internal::Split(line, '\0');
    // The six %00 in kRefTipFormat make seven fields. f[4], the tagged object's name, is empty
    // unless the ref names a tag.
    if (f.size() != 7 || !f[0].starts_with("refs/") || !FullObjectName(f[2]) ||
        (!f[4].empty() && !FullObjectName(f[4]))) {
      return internal::OutputError("git for-each-ref: unexpected line " + strfmt::Quote(line));
    }
    RefTip& tip = tips[std::string(f[0])];
    // A ref that leads to no commit, such as a tag on a tree, still gets its entry, with commit
    // empty.
    if (f[1] == "commit") {
      tip.commit = std::string(f[2]);
    } else if (f[1] == "tag" && f[3] == "commit") {
      tip.commit = std::string(f[4]);
    }
    tip.upstream = std::string(f[5]);
    tip.upstream_short = std::string(f[6]);
  }
  return tips;
}

errs::Result<gitx::RefTips> GitTree::RefTips(const ctx::Context& ctx, const std::string& dir,
                                          const std::vector<std::string>& refs) const {
  for (const std::string& ref : refs) {
    // for-each-ref takes patterns, so a glob character could match other refs; the refs/ prefix
    // also keeps a name from being read as an option.
    if (!ref.starts_with("refs/") || ref.find_first_of("*?[\\") != std::string::npos) {
      return internal::Refused("git for-each-ref: invalid ref " + strfmt::Quote(ref));
    }
  }
  std::vector<std::string> args = {"for-each-ref", "--format="};
  args.back() += kRefTipFormat;
  args.insert(args.end(), refs.begin(), refs.end());
  auto out = git_->Run(ctx, dir, kTimeLimit, args);
  if (!out.ok()) return out.error();
  auto tips = ParseRefTips(*out);
  if (!tips.ok()) return tips.error();
  // A name matches the refs below it too: keep only those asked for.
  gitx::RefTips exact;
  for (const std::string& ref : refs) {
    if (auto it = tips->find(ref); it != tips->end()) exact[ref] = it->second;
  }
  return exact;
}

}  // namespace corvane::gitx
