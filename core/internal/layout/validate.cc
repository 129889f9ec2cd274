// The invariants of a layout and the first violation found.
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"

#include "core/internal/layout/internal.h"
#include "core/internal/layout/layout.h"
#include "core/internal/strfmt/float.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/text/label.h"

namespace corvane::layout {

namespace {

// Counted in bytes, which equals characters for an accepted id because IdChar admits ASCII only.
constexpr size_t kMaxIDLen = 64;
constexpr double kMinRatio = 0.1;
constexpr double kMaxRatio = 0.9;

constexpr std::array<bool, 256> kIdChars = [] {
  std::array<bool, 256> ok{};
  for (int c = 'a'; c <= 'z'; ++c) ok[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) ok[c] = true;
  for (int c = '0'; c <= '9'; ++c) ok[c] = true;
  ok['-'] = ok['_'] = true;
  return ok;
}();

bool IdChar(char c) { return kIdChars[static_cast<unsigned char>(c)]; }

// The ids met so far in one validation, viewed in the layout. A workspace
// with many tabs is validated several times at every change: the sets are
// flat and sized for every id at once, as node sets that grew tab by tab
// were most of what a change cost.
struct Validator {
  absl::flat_hash_set<std::string_view> panes, tabs, sessions;

  void Reserve(const v1::SplitNode& root);
  errs::Error CheckNode(const v1::SplitNode& n);
  errs::Error CheckPane(const v1::Pane& p);
};

void Validator::Reserve(const v1::SplitNode& root) {
  size_t pane_count = 0, tab_count = 0;
  std::vector<const v1::SplitNode*> todo{&root};
  while (!todo.empty()) {
    const v1::SplitNode* n = todo.back();
    todo.pop_back();
    if (n->has_pane()) {
      ++pane_count;
      tab_count += static_cast<size_t>(n->pane().tabs_size());
    } else if (n->has_split()) {
      if (n->split().has_first()) todo.push_back(&n->split().first());
      if (n->split().has_second()) todo.push_back(&n->split().second());
    }
  }
  panes.reserve(pane_count);
  tabs.reserve(tab_count);
  sessions.reserve(tab_count);
}

// Checks a split's own fields before its children, and the first child before the second, so the
// first violation in that order is the one reported.
errs::Error Validator::CheckNode(const v1::SplitNode& n) {
  if (n.has_pane()) return CheckPane(n.pane());
  if (!n.has_split()) return Invalid("empty node");
  const v1::Split& s = n.split();
  if (s.direction() != v1::SPLIT_DIRECTION_HORIZONTAL && s.direction() != v1::SPLIT_DIRECTION_VERTICAL) {
    return Invalid("split without a direction");
  }
  // NaN compares false with both limits and would pass without its own test. The limits themselves
  // are allowed.
  if (std::isnan(s.ratio()) || s.ratio() < kMinRatio || s.ratio() > kMaxRatio) {
    return Invalid("split ratio {} outside {}..{}", strfmt::FormatFloat(s.ratio()), strfmt::FormatFloat(kMinRatio),
                   strfmt::FormatFloat(kMaxRatio));
  }
  // Reading an unset child would yield a default node, which would then be reported as an empty
  // node instead.
  if (!s.has_first() || !s.has_second()) return Invalid("split without a child");
  if (errs::Error err = CheckNode(s.first())) return err;
  return CheckNode(s.second());
}

errs::Error Validator::CheckPane(const v1::Pane& p) {
  if (errs::Error err = ValidID(p.id(), "pane")) return err;
  // By now the id has passed ValidID, so the quoted text is at most 64 bytes long.
  if (!panes.insert(p.id()).second) return Invalid("pane id {} appears twice", strfmt::Quote(p.id()));
  if (p.tabs().empty()) return Invalid("pane {} has no tabs", strfmt::Quote(p.id()));
  bool selected = false;
  for (const v1::TabItem& t : p.tabs()) {
    if (errs::Error err = ValidID(t.id(), "tab")) return err;
    if (errs::Error err = ValidID(t.session_id(), "session")) return err;
    if (!tabs.insert(t.id()).second) return Invalid("tab id {} appears twice", strfmt::Quote(t.id()));
    if (!sessions.insert(t.session_id()).second) {
      return Invalid("session {} has more than one tab", strfmt::Quote(t.session_id()));
    }
    if (errs::Error err = ValidTitle(t.title())) return err;
    if (t.id() == p.selected_tab()) selected = true;
  }
  // An empty selected_tab fails here too, since no accepted tab id is empty.
  if (!selected) {
    // selected_tab has not been through ValidID and may have any length, hence the bounded quote.
    return Invalid("selected tab {} is not in pane {}", strfmt::QuoteBounded(p.selected_tab()), strfmt::Quote(p.id()));
  }
  return {};
}

// Calls f with every pane below n, in layout order.
template <typename F>
void EachPane(const v1::SplitNode& n, const F& f) {
  if (n.has_pane()) {
    f(n.pane());
  } else if (n.has_split()) {
    if (n.split().has_first()) EachPane(n.split().first(), f);
    if (n.split().has_second()) EachPane(n.split().second(), f);
  }
}

}  // namespace

bool AddedValid(const v1::PaneLayout& l, bool new_pane) {
  if (!l.has_root()) return false;
  const v1::Pane* added = nullptr;
  EachPane(l.root(), [&](const v1::Pane& p) {
    if (added == nullptr && p.id() == l.focused_pane()) added = &p;
  });
  if (added == nullptr) return false;
  const std::string& tab = added->selected_tab();
  if (ValidID(tab, "tab") || (new_pane && ValidID(added->id(), "pane"))) return false;
  int panes = 0, tabs = 0;
  EachPane(l.root(), [&](const v1::Pane& p) {
    if (p.id() == added->id()) ++panes;
    for (const v1::TabItem& t : p.tabs()) tabs += t.id() == tab;
  });
  return tabs == 1 && (!new_pane || panes == 1);
}

// The schema must be set: a default message has schema 0, which Validate refuses.
v1::PaneLayout Empty() {
  v1::PaneLayout l;
  l.set_schema(kSchema);
  return l;
}

errs::Error ValidID(std::string_view id, std::string_view kind) {
  if (id.empty() || id.size() > kMaxIDLen) return Invalid("{} id must have 1 to {} characters", kind, kMaxIDLen);
  for (char c : id) {
    if (!IdChar(c)) {
      return Invalid("{} id {} has a character other than a letter, digit, - or _", kind, strfmt::Quote(id));
    }
  }
  return {};
}

errs::Error ValidTitle(std::string_view title) {
  if (title.empty()) return {};  // most tabs have none
  if (!strfmt::ValidUTF8(title)) return Invalid("title is not valid UTF-8");
  size_t runes = 0;
  for (size_t i = 0; i < title.size(); i += strfmt::DecodeRune(title.substr(i)).width) ++runes;
  if (runes > static_cast<size_t>(kMaxTitleRunes)) {
    return Invalid("title has {} characters, at most {} are allowed", runes, kMaxTitleRunes);
  }
  if (!text::Label(title)) return Invalid("title must not contain control or invisible formatting characters");
  return {};
}

errs::Error Validate(const v1::PaneLayout& l) {
  if (l.schema() != kSchema) return Invalid("schema {}, want {}", l.schema(), kSchema);
  Validator v;
  if (l.has_root()) {
    v.Reserve(l.root());
    if (errs::Error err = v.CheckNode(l.root())) return err;
  } else if (!l.focused_pane().empty()) {
    return Invalid("focused pane {} in a layout without panes", strfmt::QuoteBounded(l.focused_pane()));
  }
  if (l.has_root() && !v.panes.contains(l.focused_pane())) {
    return Invalid("focused pane {} is not in the layout", strfmt::QuoteBounded(l.focused_pane()));
  }
  if (l.zoomed_path().empty()) return {};
  if (!l.has_root() || !l.root().has_split()) return Invalid("zoom needs more than one pane");
  const v1::SplitNode* n = &l.root();
  for (uint32_t step : l.zoomed_path()) {
    if (!n->has_split() || step > 1) {
      n = nullptr;
      break;
    }
    n = step == 0 ? &n->split().first() : &n->split().second();
  }
  if (n != nullptr && n->has_pane()) {
    if (n->pane().id() == l.focused_pane()) return {};
    return Invalid("zoomed pane {} is not the focused pane", strfmt::Quote(n->pane().id()));
  }
  const Path path(l.zoomed_path().begin(), l.zoomed_path().end());
  return Invalid("zoom path {} does not end at a pane", PathText(path));
}

}  // namespace corvane::layout
