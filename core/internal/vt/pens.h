// PenTable: the pens a terminal's cells are drawn with, each kept once and
// numbered, so that a cell holds a number instead of a whole Pen and two
// cells have the same pen exactly when they have the same number.
//
//   vt::PenTable pens;
//   vt::PenId red = pens.Intern(Pen{Color::Indexed(1), {}, {}, 0});
//   const Pen& pen = pens[red];
//
// Numbers are given in order and kept until Compact drops the pens no
// cell has any more; readers that keep numbers read them again when
// generation() has changed. Owned and used by one Terminal on its thread.
#ifndef CORVANE_VT_PENS_H_
#define CORVANE_VT_PENS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/internal/vt/cell.h"

namespace corvane::vt {

class PenTable {
 public:
  // Holds the default pen, number 0.
  PenTable();

  // The number of pen, which must carry only kPenAttrs; added when new,
  // with the pen it is blanked with.
  PenId Intern(const Pen& pen) {
    Key key = KeyOf(pen);
    size_t slot = Find(key);
    return slots_[slot] != kEmpty ? slots_[slot] : Add(pen, key);
  }
  const Pen& operator[](PenId id) const { return pens_[id]; }
  // The pen a cell drawn with pen `id` is blanked with: its colours, no
  // attributes.
  PenId BlankOf(PenId id) const { return blanks_[id]; }

  size_t size() const { return pens_.size(); }
  // Renumberings so far.
  uint64_t generation() const { return generation_; }

  // Keeps the pens live[id] is set for (and their blanks, and the default
  // pen), renumbered in their order, and returns for each old number its
  // new one (kDropped for those dropped). live has size() entries.
  static constexpr PenId kDropped = ~PenId{0};
  std::vector<PenId> Compact(const std::vector<bool>& live);

 private:
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  // A pen's fields packed in two words, its padding left out, to compare
  // and hash at once.
  struct Key {
    uint64_t colours;    // fg and bg
    uint64_t underline;  // and attrs
    bool operator==(const Key&) const = default;
  };
  static Key KeyOf(const Pen& pen) {
    static_assert(sizeof(Color) == 4 && offsetof(Pen, bg) == offsetof(Pen, fg) + 4);
    Key key;
    uint32_t underline;
    std::memcpy(&key.colours, &pen.fg, sizeof key.colours);
    std::memcpy(&underline, &pen.underline, sizeof underline);
    key.underline = underline | uint64_t{pen.attrs} << 32;
    return key;
  }
  static uint64_t Hash(const Key& key) {
    uint64_t h = (key.colours ^ (key.underline * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
  }
  // The slot of key in slots_: its number's, or the empty one it would take.
  size_t Find(const Key& key) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      uint32_t id = slots_[i];
      if (id == kEmpty || keys_[id] == key) return i;
    }
  }
  PenId Add(const Pen& pen, const Key& key);
  void Rehash(size_t slots);

  std::vector<Pen> pens_;
  std::vector<Key> keys_;  // one for each of pens_
  std::vector<PenId> blanks_;
  // Open addressing over numbers, a power of two in size, at most half full.
  std::vector<uint32_t> slots_;
  uint64_t generation_ = 0;
};

}  // namespace corvane::vt

#endif  // CORVANE_VT_PENS_H_
