// The pane layout of a workspace: a tree whose inner nodes split an area in
// two and whose leaves are panes, each pane a strip of tabs, one tab per
// terminal session. This header holds the rules of the tree (Validate) and
// its stored form (Encode, Decode); edits are in edit.h, the placement of
// sessions in placement.h.
//
//   auto decoded = layout::Decode(text);
//   if (!decoded.ok()) return decoded.error();
//   if (decoded->read_only) ...  // a newer schema: show it, never edit it
//
// Everything here is a pure function over values the caller owns: nothing
// changes the layout it is given, nothing keeps state, and any thread may
// call it.
//
// Paths. A node is addressed by the child indexes from the root, 0 for
// `first` and 1 for `second`; the empty path is the root. Layout order is
// depth first, the whole `first` subtree before the `second` one; every
// search and list of this package follows it.
//
// Every violation of the rules wraps ErrInvalid and reads "layout: invalid: "
// followed by a detail such as `pane id "a" appears twice`; callers test for
// the sentinel, never for the text.
#ifndef CORVANE_LAYOUT_LAYOUT_H_
#define CORVANE_LAYOUT_LAYOUT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"
#include "corvane/v1/layout.pb.h"

namespace corvane::layout {

// The schema of every layout the system writes; the only one it edits.
inline constexpr uint32_t kSchema = 1;
// The most characters (code points) of a tab's title.
inline constexpr int kMaxTitleRunes = 80;

inline const errs::Error ErrInvalid = errs::New("layout: invalid");

// Returns a fresh id for a new pane or tab; the daemon passes ids::New.
using NewID = std::function<std::string()>;

// A layout of schema 1 with no root, no focus and no zoom.
v1::PaneLayout Empty();

// A layout that passed Validate and has not changed since, such as the
// daemon's cached layouts. The functions that take one give the results
// they give for the layout itself, without validating it again first:
// a layout of many tabs is edited at every creation of a session.
struct KnownValid {
  const v1::PaneLayout& layout;
};

// Nil when l keeps every invariant, else the first violation:
//  - schema 1;
//  - every node a pane or a split; every split horizontal or vertical with
//    a ratio from 0.1 to 0.9 (NaN is outside) and both children;
//  - every pane with a unique valid id, at least one tab and a selected tab
//    among its own;
//  - every tab with a unique valid id, a valid session id no other tab has,
//    and a valid title;
//  - ids of 1 to 64 bytes of A-Z a-z 0-9 - _ (panes, tabs and sessions are
//    three separate sets of ids);
//  - focused_pane empty without a root, else the id of a pane;
//  - zoomed_path empty, or leading from a split root to the focused pane.
errs::Error Validate(const v1::PaneLayout& l);

// Nil when title is valid UTF-8 of at most kMaxTitleRunes code points that
// text::Label accepts (no control, line separator or invisible formatting
// character). The empty title is valid.
errs::Error ValidTitle(std::string_view title);

// The session ids of all tabs: panes in layout order, tabs in strip order.
std::vector<std::string> Sessions(const v1::PaneLayout& l);
// The same ids viewed in l, valid while l lives unchanged: no copies.
std::vector<std::string_view> SessionViews(const v1::PaneLayout& l);

// The stored form: the canonical proto3 JSON of l on one line, members that
// hold their default value left out. Fails as "encode layout: ...".
errs::Result<std::string> Encode(const v1::PaneLayout& l);

struct Decoded {
  v1::PaneLayout layout;
  // Written by a newer release (schema 2 or more): kept and shown as it is,
  // never validated or edited.
  bool read_only = false;
};

// Reads a stored layout. Unknown members are ignored; field names of the
// schema and enum numbers are accepted as well. Text that does not read as a
// layout but is a JSON object whose "schema" is 2 or more gives a layout
// holding only that schema, read-only. A layout of schema 1 or less must
// pass Validate, whose error is returned unchanged; any other failure is
// "decode layout: ...".
errs::Result<Decoded> Decode(std::string_view text);

}  // namespace corvane::layout

#endif  // CORVANE_LAYOUT_LAYOUT_H_
