/*
 * Builds the palette's rows for workspaces and commands, ranks them against the typed query and
 * picks the row selected at first. Both builders prepare rows in a base order and hand them to
 * Ranked with a scoring function. Equal scores keep the base order, so a blank query, which scores
 * 0 on every text, leaves workspaces as sorted, with the current one in front; DefaultSelection
 * builds on that. Commands add a recency boost to the text score. Nothing is kept between calls:
 * state, recency and the time come from the caller.
 */
#include "app/Corvane/Palette/palette_model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "app/Corvane/Palette/fuzzy.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::palette {
namespace {

namespace v1 = corvane::v1;
using shortcuts::ShortcutId;

constexpr double kMonthSeconds = 2592000;
constexpr double kWeekSeconds = 604800;
// The boost for a command run just now, as much as one adjacent match earns in Score.
constexpr int kFullBoost = 6;

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Outside text as the row shows it.
QString Shown(const std::string& s) { return QString::fromStdString(vitrel::VisibleText::Escape(s)); }

// The entries that scored, best first; equal scores keep input order.
template <typename Entry>
std::vector<Entry> Ranked(std::vector<Entry> entries, const std::function<std::optional<int>(const Entry&)>& score) {
  // Only these small pairs are sorted; each entry is then moved once, straight to its final place.
  struct Scored {
    int score;
    size_t index;
  };
  std::vector<Scored> kept;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (std::optional<int> s = score(entries[i])) kept.push_back({*s, i});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<Entry> out;
  out.reserve(kept.size());
  for (const Scored& k : kept) out.push_back(std::move(entries[k.index]));
  return out;
}

// No score means no match and loses to any score, even a negative one, so it must not be treated
// as 0.
std::optional<int> Better(std::optional<int> a, std::optional<int> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

std::vector<Item> WorkspaceItems(const state::DaemonState& state, const std::vector<std::string>& sidebar_order,
                                 const QString& query, const std::optional<std::string>& current) {
  std::unordered_map<std::string, int> position;
  // emplace keeps the first position when an id is listed twice.
  for (size_t i = 0; i < sidebar_order.size(); ++i) position.emplace(sidebar_order[i], static_cast<int>(i));
  auto sidebar_position = [&](const std::string& id) {
    auto it = position.find(id);
    // Workspaces missing from the sidebar order sort after all that are in it.
    return it == position.end() ? INT_MAX : it->second;
  };

  std::vector<const v1::Workspace*> list;
  for (const auto& [id, w] : state.workspaces()) {
    if (!w.has_archived_at()) list.push_back(&w);
  }
  // The current workspace leads, then viewed ones with the latest view first, then those never
  // viewed. The sidebar position settles ties, and the id comes last because std::sort does not
  // keep the order of equals.
  std::sort(list.begin(), list.end(), [&](const v1::Workspace* a, const v1::Workspace* b) {
    bool a_current = current && a->id() == *current, b_current = current && b->id() == *current;
    if (a_current != b_current) return a_current;
    if (a->has_last_viewed_at() != b->has_last_viewed_at()) return a->has_last_viewed_at();
    if (a->has_last_viewed_at()) {
      const auto &ta = a->last_viewed_at(), &tb = b->last_viewed_at();
      if (ta.seconds() != tb.seconds()) return ta.seconds() > tb.seconds();
      if (ta.nanos() != tb.nanos()) return ta.nanos() > tb.nanos();
    }
    int pa = sidebar_position(a->id()), pb = sidebar_position(b->id());
    if (pa != pb) return pa < pb;
    return a->id() < b->id();
  });

  // The item shows escaped texts; the query matches the raw ones.
  struct Row {
    Item item;
    QString title;
    QString project;
  };
  std::vector<Row> rows;
  rows.reserve(list.size());
  for (const v1::Workspace* w : list) {
    // A workspace without a title of its own is named by its branch if it is a checkout, otherwise
    // by its name. An untitled checkout on "main" shows as "main" with the detail "checkout";
    // without a branch it shows its name and no detail.
    const bool checkout = w->kind() == v1::WORKSPACE_KIND_CHECKOUT;
    QString title, detail;
    if (!w->title().empty()) {
      title = Q(w->title());
      detail = Q(w->branch());
    } else if (checkout) {
      title = Q(w->branch().empty() ? w->name() : w->branch());
      if (!w->branch().empty()) detail = QStringLiteral("checkout");
    } else {
      title = Q(w->name());
      detail = Q(w->branch());
    }
    QString project;
    // An unknown project leaves the text empty, which adds no detail and matches only a blank
    // query.
    if (auto it = state.projects().find(w->project_id()); it != state.projects().end()) project = Q(it->second.name());
    QStringList parts;
    if (!project.isEmpty()) parts << Shown(project.toStdString());
    if (!detail.isEmpty()) parts << Shown(detail.toStdString());
    rows.push_back({Item{Target::Workspace(w->id()), Shown(title.toStdString()), parts.join(QStringLiteral(" \u00B7 ")),
                         QString(), true},
                    title, project});
  }
  // Title and project are scored separately and the better one counts, so a query cannot match
  // partly in each. A branch shown only as detail is not searched.
  std::vector<Row> ranked = Ranked<Row>(std::move(rows), [&](const Row& r) {
    return Better(Score(query, r.title), Score(query, r.project));
  });
  std::vector<Item> out;
  out.reserve(ranked.size());
  for (Row& r : ranked) out.push_back(std::move(r.item));
  return out;
}

std::vector<Item> CommandItems(const std::vector<shortcuts::Shortcut>& table,
                               const std::map<ShortcutId, TimePoint>& recency, TimePoint now, const QString& query) {
  const auto& workspace_slots = shortcuts::WorkspaceSlots();
  const auto& tab_slots = shortcuts::TabSlots();
  auto left_out = [&](const shortcuts::Shortcut& s) {
    return s.id == ShortcutId::kSwitchWorkspace || s.id == ShortcutId::kCommandPalette ||
           s.scope == shortcuts::Scope::kSheet ||
           std::find(workspace_slots.begin(), workspace_slots.end(), s.id) != workspace_slots.end() ||
           std::find(tab_slots.begin(), tab_slots.end(), s.id) != tab_slots.end();
  };
  std::vector<Item> rows;
  for (const shortcuts::Shortcut& s : table) {
    if (left_out(s)) continue;
    rows.push_back({Target::Command(s.id), Q(s.title), QString(), shortcuts::NativeChord(s.id), s.enabled});
  }
  std::vector<Item> ranked = Ranked<Item>(std::move(rows), [&](const Item& item) -> std::optional<int> {
    std::optional<int> s = Score(query, item.title);
    // Recency lifts only rows that match; it cannot bring in one that does not.
    if (!s) return std::nullopt;
    auto it = recency.find(item.target.command);
    return *s + RecencyBoost(it == recency.end() ? std::nullopt : std::optional<TimePoint>(it->second), now);
  });
  // Runs after ranking and keeps the order within both groups, so a disabled command stays below
  // every enabled one however well it scores.
  std::stable_partition(ranked.begin(), ranked.end(), [](const Item& i) { return i.enabled; });
  return ranked;
}

int RecencyBoost(std::optional<TimePoint> last_used, TimePoint now) {
  if (!last_used) return 0;
  double age = std::chrono::duration<double>(now - *last_used).count();
  // A last use later than now counts as just now, so the boost never exceeds 6.
  age = std::max(age, 0.0);
  if (age > kMonthSeconds) return 0;
  return static_cast<int>(std::round(kFullBoost * std::exp2(-age / kWeekSeconds)));
}

std::optional<size_t> DefaultSelection(const std::vector<Item>& rows, Mode mode, const QString& query) {
  auto blank = [&] {
    for (QChar c : query) {
      if (c != u' ' && c != u'\t') return false;
    }
    return true;
  };
  // With nothing typed, row 0 is normally the current workspace, so the next row is the useful
  // choice. A single row falls through to the loop, which takes the first enabled row or none.
  if (mode == Mode::kWorkspaces && rows.size() >= 2 && blank()) return 1;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].enabled) return i;
  }
  return std::nullopt;
}

}  // namespace corvane::palette
