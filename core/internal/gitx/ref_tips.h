// RefTips: the commits of a few named refs and the upstreams of branches
// among them, from one `git for-each-ref` in place of a query per ref.
#ifndef CORVANE_GITX_REF_TIPS_H_
#define CORVANE_GITX_REF_TIPS_H_

#include <map>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::gitx {

struct RefTip {
  std::string commit;          // the commit it names, through one tag; empty when none
  std::string upstream;        // a branch's upstream, in full; empty when none
  std::string upstream_short;  // the same as `rev-parse --abbrev-ref` names it

  bool operator==(const RefTip&) const = default;
};

// Full ref name to its tip, for the refs that exist.
using RefTips = std::map<std::string, RefTip>;

// The for-each-ref format ParseRefTips reads.
inline constexpr char kRefTipFormat[] =
    "%(refname)%00%(objecttype)%00%(objectname)%00%(*objecttype)%00%(*objectname)%00%(upstream)%00"
    "%(upstream:short)";

// for-each-ref's lines in kRefTipFormat. Error (wrapping ErrOutput,
// git.h): "git for-each-ref: unexpected line %q".
errs::Result<RefTips> ParseRefTips(std::string_view out);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_REF_TIPS_H_
