/*
 * Answers navigation questions over a snapshot of sections by walking rows in their stored order
 * and returning row ids, or nullopt when there is no answer. Order and TypeSelect share
 * VisibleRows and so skip collapsed sections, while NextAttention and LaunchSelection look inside
 * them too. Step, Neighbour and MoveTarget work on plain id lists and act on the first equal id.
 * No state is kept between calls.
 */
#include "app/Corvane/Sidebar/sidebar_navigation.h"

#include <QString>
#include <algorithm>
#include <tuple>

#include "app/Corvane/State/daemon_state.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;

namespace {

// The pointers lead into the caller's sections, so they hold only while that vector lives
// unchanged. Both loops bind by reference for this reason; a copied section or row would leave
// dangling pointers.
std::vector<const Row*> VisibleRows(const std::vector<Section>& sections) {
  std::vector<const Row*> rows;
  for (const Section& s : sections) {
    if (s.collapsed) continue;
    for (const Row& r : s.rows) rows.push_back(&r);
  }
  return rows;
}

}  // namespace

std::vector<std::string> Order(const std::vector<Section>& sections) {
  std::vector<std::string> ids;
  for (const Row* r : VisibleRows(sections)) ids.push_back(r->id);
  return ids;
}

std::map<std::string, int> Slots(const std::vector<Section>& sections) {
  // Walks Order's rows only as far as the ninth, without copying them all.
  std::map<std::string, int> numbered;
  int slot = 0;
  for (const Section& s : sections) {
    if (s.collapsed) continue;
    for (const Row& r : s.rows) {
      // Tested before numbering, so the tenth visible row ends the walk and slot never passes 9.
      if (slot == 9) return numbered;
      numbered[r.id] = ++slot;
    }
  }
  return numbered;
}

std::optional<std::string> Step(const std::vector<std::string>& ids, const std::optional<std::string>& current,
                                bool forward) {
  // Must come first: with no ids, front() and back() would be undefined and the modulo would
  // divide by zero.
  if (ids.empty()) return std::nullopt;
  size_t n = ids.size();
  auto found = current ? std::find(ids.begin(), ids.end(), *current) : ids.end();
  if (found == ids.end()) return forward ? ids.front() : ids.back();
  size_t i = static_cast<size_t>(found - ids.begin());
  // Adding n before subtracting keeps the unsigned index from wrapping below zero: with n = 3 and
  // i = 0, going back gives (0 + 3 - 1) % 3 = 2.
  return ids[forward ? (i + 1) % n : (i + n - 1) % n];
}

std::optional<std::string> NextAttention(const std::vector<Section>& sections,
                                         const std::optional<std::string>& current) {
  auto attention = std::find_if(sections.begin(), sections.end(),
                                [](const Section& s) { return s.kind.kind == Kind::Case::kAttention; });
  if (attention == sections.end()) return std::nullopt;
  std::vector<std::string> ids;
  for (const Row& r : attention->rows) ids.push_back(r.id);
  // A current that is not an attention row is not found by Step, which then returns the first one.
  return Step(ids, current, true);
}

std::optional<std::string> TypeSelect(const std::string& text, const std::vector<Section>& sections,
                                      const std::optional<std::string>& current) {
  QString typed = QString::fromStdString(text).toLower();
  if (typed.isEmpty()) return std::nullopt;
  std::vector<const Row*> rows = VisibleRows(sections);
  size_t start = 0;
  if (current) {
    auto at = std::find_if(rows.begin(), rows.end(), [&](const Row* r) { return r->id == *current; });
    if (at != rows.end()) {
      size_t i = static_cast<size_t>(at - rows.begin());
      // One character means "the next one"; a longer prefix may still fit
      // the current row.
      start = typed.toUcs4().size() == 1 ? i + 1 : i;
    }
  }
  // Tests each visible row at most once. After a single character the current row comes last, so
  // it is returned only when no other row fits. With no rows the body never runs, which keeps the
  // modulo from dividing by zero.
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row* r = rows[(start + k) % rows.size()];
    if (QString::fromStdString(r->title).toLower().startsWith(typed)) return r->id;
  }
  return std::nullopt;
}

std::optional<std::string> LaunchSelection(const corvane::state::DaemonState& state,
                                           const std::vector<Section>& sections) {
  const v1::Workspace* latest = nullptr;
  auto key = [](const v1::Workspace& w) {
    return std::make_tuple(w.last_viewed_at().seconds(), w.last_viewed_at().nanos());
  };
  for (const auto& [id, w] : state.workspaces()) {
    if (w.has_archived_at() || !w.has_last_viewed_at()) continue;
    // The id breaks ties, so the result does not depend on the order in which the workspaces are
    // iterated.
    if (latest == nullptr || key(w) > key(*latest) || (key(w) == key(*latest) && w.id() < latest->id())) latest = &w;
  }
  if (latest != nullptr) return latest->id();
  for (const Section& s : sections) {
    if (s.kind.kind != Kind::Case::kArchived && !s.rows.empty()) return s.rows.front().id;
  }
  return std::nullopt;
}

std::optional<std::string> Neighbour(const std::string& id, const std::vector<std::string>& ids) {
  auto found = std::find(ids.begin(), ids.end(), id);
  if (found == ids.end()) return std::nullopt;
  // The id has to be in the list still, so pass the ids from before the row is removed. In a b c,
  // b gives c, and c, having no follower, gives b.
  if (found + 1 != ids.end()) return *(found + 1);
  if (found != ids.begin()) return *(found - 1);
  return std::nullopt;
}

std::optional<std::string> MoveTarget(const std::string& project_id, bool up, const std::vector<std::string>& ids) {
  auto found = std::find(ids.begin(), ids.end(), project_id);
  if (found == ids.end()) return std::nullopt;
  size_t i = static_cast<size_t>(found - ids.begin());
  if (up) return i == 0 ? std::nullopt : std::optional<std::string>(ids[i - 1]);
  if (i + 1 >= ids.size()) return std::nullopt;
  // Moving down one place means landing in front of the row two further on: in a b c, a goes
  // before c. For b no such row exists, so the empty string says the end, which differs from none,
  // meaning no move.
  if (i + 2 == ids.size()) return std::string();
  return ids[i + 2];
}

}  // namespace corvane::sidebar
