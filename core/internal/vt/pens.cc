/*
 * Numbers distinct pens and finds them again by hash. A pen's number is its index in pens_, keys_
 * and blanks_ alike, while slots_ leads from hashed keys to numbers; Compact rebuilds all four and
 * moves the generation on.
 */
#include "core/internal/vt/pens.h"

#include <cstddef>
#include <cstring>

namespace corvane::vt {
namespace {

// The underline colour goes too. A blank is its own blank, so Add recurses once at most.
Pen BlankPen(const Pen& pen) { return Pen{pen.fg, pen.bg, {}, 0}; }

}  // namespace

PenTable::PenTable() {
  pens_.push_back(Pen{});
  keys_.push_back(KeyOf(Pen{}));
  blanks_.push_back(0);
  Rehash(64);
}

PenId PenTable::Add(const Pen& pen, const Key& key) {
  // Its blank first: adding it may grow the table.
  Pen blank = BlankPen(pen);
  PenId blank_id = kEmpty;
  if (!(blank == pen)) blank_id = Intern(blank);
  // Taken after the blank has its number: in a new table a bold red pen gets 2, its blank 1.
  auto id = static_cast<PenId>(pens_.size());
  pens_.push_back(pen);
  keys_.push_back(key);
  blanks_.push_back(blank_id == kEmpty ? id : blank_id);
  if (pens_.size() * 2 > slots_.size()) {
    Rehash(slots_.size() * 2);
  } else {
    // Searched again, since adding the blank may have filled or moved the slot Intern found.
    slots_[Find(key)] = id;
  }
  return id;
}

void PenTable::Rehash(size_t slots) {
  slots_.assign(slots, kEmpty);
  for (size_t id = 0; id < keys_.size(); ++id) slots_[Find(keys_[id])] = static_cast<uint32_t>(id);
}

std::vector<PenId> PenTable::Compact(const std::vector<bool>& live) {
  std::vector<bool> keep(live);
  keep.resize(pens_.size());
  keep[0] = true;
  for (size_t id = 0; id < pens_.size(); ++id) {
    if (keep[id]) keep[blanks_[id]] = true;
  }
  std::vector<PenId> map(pens_.size(), kDropped);
  std::vector<Pen> pens;
  std::vector<Key> keys;
  for (size_t id = 0; id < pens_.size(); ++id) {
    if (!keep[id]) continue;
    map[id] = static_cast<PenId>(pens.size());
    pens.push_back(pens_[id]);
    keys.push_back(keys_[id]);
  }
  std::vector<PenId> blanks(pens.size());
  // A kept pen's blank is kept too, so no kDropped gets in here.
  for (size_t id = 0; id < pens_.size(); ++id) {
    if (keep[id]) blanks[map[id]] = map[blanks_[id]];
  }
  pens_ = std::move(pens);
  keys_ = std::move(keys);
  blanks_ = std::move(blanks);
  size_t slots = 64;
  while (slots < pens_.size() * 2) slots *= 2;
  Rehash(slots);
  ++generation_;
  return map;
}

}  // namespace corvane::vt
